// The controls of one formatted text: alignment, size, weight, slant and
// colour.

import { Flex, IconButton, TextField } from '@radix-ui/themes';
import { clampFontSize, type Alignment, type TextFormatting } from './reportModel';

const ALIGNMENTS: [Alignment, string, string][] = [
  ['left', 'Align left', 'L'],
  ['center', 'Align center', 'C'],
  ['right', 'Align right', 'R'],
  ['justify', 'Justify', 'J'],
];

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
      <TextField.Root
        size="1"
        type="number"
        min={8}
        max={32}
        style={{ width: 64 }}
        aria-label="Font size (8-32)"
        title="Font size (8-32)"
        value={String(value.fontSize)}
        onChange={(event) => {
          const typed = Number(event.target.value);
          if (event.target.value !== '' && Number.isFinite(typed)) set({ fontSize: clampFontSize(typed) });
        }}
      />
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
