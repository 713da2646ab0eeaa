import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MessageContent } from './MessageContent';
import { parseInline, parseMessage, type Block } from './parseMessage';

const text = (t: string) => ({ kind: 'text', text: t }) as const;

describe('parseMessage', () => {
  it.each<[string, string, Block[]]>([
    [
      'a pipe table with its separator skipped',
      '| a | b |\n|---|:--:|\n| 1 | 2 |',
      [{ kind: 'table', header: [[text('a')], [text('b')]], rows: [[[text('1')], [text('2')]]] }],
    ],
    [
      'headings with clamped levels and sizes',
      '# One\n###### Six\n######## Eight',
      [
        { kind: 'heading', level: 1, size: 5, text: 'One' },
        { kind: 'heading', level: 6, size: 1, text: 'Six' },
        { kind: 'heading', level: 6, size: 1, text: 'Eight' },
      ],
    ],
    [
      'bullet items in one list until an empty line',
      '- one\n• two\n\n- three',
      [
        { kind: 'list', items: [[text('one')], [text('two')]] },
        { kind: 'list', items: [[text('three')]] },
      ],
    ],
    [
      'quote lines joined with single blanks',
      '> first\n>second\n\nafter',
      [
        { kind: 'quote', text: 'first second' },
        { kind: 'paragraph', content: [text('after')] },
      ],
    ],
    [
      'a closed fence highlighted for its language, lines verbatim',
      '```py\n  x = 1\n```\n---',
      [{ kind: 'code', language: 'py', highlight: 'python', code: '  x = 1', closed: true }, { kind: 'rule' }],
    ],
    [
      'a language without highlighting',
      '```bash\nls\n```',
      [{ kind: 'code', language: 'bash', highlight: null, code: 'ls', closed: true }],
    ],
    [
      'an unclosed fence, shown at the end as plain text',
      'before\n```sql\nSELECT 1\n# not a heading',
      [
        { kind: 'paragraph', content: [text('before')] },
        { kind: 'code', language: 'sql', highlight: null, code: 'SELECT 1\n# not a heading', closed: false },
      ],
    ],
    [
      'two-part bar lines are no table',
      '|a|\n|x',
      [
        { kind: 'table', header: [[text('a')]], rows: [] },
        { kind: 'paragraph', content: [text('|x')] },
      ],
    ],
  ])('reads %s', (_name, input, expected) => {
    expect(parseMessage(input)).toEqual(expected);
  });

  it.each([
    ['Use #ff0000 here', ['#ff0000']],
    ['short #f00 and upper #ABCDEF', ['#f00', '#ABCDEF']],
    ['rgb(255, 0, 0) and rgba(0,0,0,0.5)', ['rgb(255,0,0)', 'rgba(0,0,0,0.5)']],
    ['#ff00 and #ff000 and #ff00000 are not colours', []],
    ['rgb(1, 2) is not one', []],
  ])('marks the colours of %j', (input, colours) => {
    const marked = parseInline(input).flatMap((part) => (part.kind === 'colour' ? [part.colour] : []));
    expect(marked).toEqual(colours);
  });

  it('splits code, strong and struck spans and leaves unclosed marks as text', () => {
    expect(parseInline('a `x #fff` **b** ~~c~~ **open')).toEqual([
      text('a '),
      { kind: 'code', text: 'x #fff' },
      text(' '),
      { kind: 'strong', text: 'b' },
      text(' '),
      { kind: 'struck', text: 'c' },
      text(' **open'),
    ]);
  });
});

describe('MessageContent', () => {
  it('keeps markup, images and script links as text', () => {
    const { container } = render(
      <MessageContent text={'<img src=x onerror="window.pwned=1"> [x](javascript:alert(1)) ![i](data:x)'} />,
    );
    expect(container.querySelector('img, a, script')).toBeNull();
    expect(container.textContent).toBe('<img src=x onerror="window.pwned=1"> [x](javascript:alert(1)) ![i](data:x)');
  });

  it('draws a swatch of the matched colour after the value', () => {
    render(<MessageContent text={'Use #ff0000 here, not #ff00'} />);
    const swatches = screen.getAllByTestId('colour-swatch');
    expect(swatches).toHaveLength(1);
    expect(swatches[0]!.style.backgroundColor).toMatch(/^(#ff0000|rgb\(255, 0, 0\))$/);
    expect(swatches[0]!.parentElement!.textContent).toBe('#ff0000');
  });

  it('renders a table with its header and rows', () => {
    render(<MessageContent text={'| a | b |\n| --- | --- |\n| 1 | 2 |'} />);
    expect(screen.getAllByRole('columnheader').map((c) => c.textContent)).toEqual(['a', 'b']);
    expect(screen.getAllByRole('cell').map((c) => c.textContent)).toEqual(['1', '2']);
  });
});
