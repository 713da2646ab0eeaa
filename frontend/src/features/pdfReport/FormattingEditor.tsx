// The controls of one formatted text: alignment, size, weight, slant and
// colour.

import { Flex, IconButton, TextField } from '@radix-ui/themes';
import { useState } from 'react';
import { clampFontSize, MAX_FONT_SIZE, MIN_FONT_SIZE, type Alignment, type TextFormatting } from './reportModel';

const ALIGNMENTS: [Alignment, string, string][] = [
  ['left', 'Align left', 'L'],
  ['center', 'Align center', 'C'],
  ['right', 'Align right', 'R'],
  ['justify', 'Justify', 'J'],
];

// The size as typed stays in the field until it is left or confirmed with
// Enter, and only then is clamped: clamping each keystroke would turn the "1"
// of "14" into 8 and leave no way to type 10 to 29. A typed size already in
// range is taken at once, so the preview and the arrows follow it.
function FontSizeField({ size, onChange }: { size: number; onChange: (size: number) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const parse = (text: string) => (text.trim() === '' ? NaN : Number(text));
  const commit = () => {
    if (draft === null) return;
    const typed = parse(draft);
    setDraft(null);
    if (Number.isFinite(typed) && clampFontSize(typed) !== size) onChange(clampFontSize(typed));
  };
  return (
    <TextField.Root
      size="1"
      type="number"
      min={MIN_FONT_SIZE}
      max={MAX_FONT_SIZE}
      style={{ width: 64 }}
      aria-label="Font size (8-32)"
      title="Font size (8-32)"
      value={draft ?? String(size)}
      onChange={(event) => {
        const text = event.target.value;
        setDraft(text);
        const typed = parse(text);
        if (typed >= MIN_FONT_SIZE && typed <= MAX_FONT_SIZE && clampFontSize(typed) !== size)
          onChange(clampFontSize(typed));
      }}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === 'Enter') commit();
      }}
    />
  );
}

export function FormattingEditor({
  value,
  onChange,
}: {
  value: TextFormatting;
  onChange: (next: TextFormatting) => void;
}) {
  const set = (change: Partial<TextFormatting>) => onChange({ ...value, ...change });
  return (
    <Flex gap="1" align="center" wrap="wrap" className="pdf-report-formatting">
      {ALIGNMENTS.map(([alignment, label, glyph]) => (
        <IconButton
          key={alignment}
          size="1"
          variant={value.alignment === alignment ? 'solid' : 'soft'}
          aria-label={label}
          aria-pressed={value.alignment === alignment}
          onClick={() => set({ alignment })}
        >
          {glyph}
        </IconButton>
      ))}
      <FontSizeField size={value.fontSize} onChange={(fontSize) => set({ fontSize })} />
      <IconButton
        size="1"
        variant={value.bold ? 'solid' : 'soft'}
        aria-label="Bold"
        aria-pressed={value.bold}
        onClick={() => set({ bold: !value.bold })}
      >
        B
      </IconButton>
      <IconButton
        size="1"
        variant={value.italic ? 'solid' : 'soft'}
        aria-label="Italic"
        aria-pressed={value.italic}
        onClick={() => set({ italic: !value.italic })}
      >
        I
      </IconButton>
      <input
        type="color"
        aria-label="Text color"
        value={/^#[0-9a-f]{6}$/i.test(value.color) ? value.color : '#000000'}
        onChange={(event) => set({ color: event.target.value })}
      />
    </Flex>
  );
}
