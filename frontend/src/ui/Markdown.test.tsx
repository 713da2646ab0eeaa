import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Markdown } from './Markdown';

describe('Markdown', () => {
  it.each([
    ['a javascript: link', '[x](javascript:alert(1))', 'a', 'href', ''],
    ['a data: image', '![x](data:text/html;base64,PHNjcmlwdD4=)', 'img', 'src', ''],
    ['an https link', '[x](https://example.test/a)', 'a', 'href', 'https://example.test/a'],
    ['a mailto link', '[x](mailto:a@example.test)', 'a', 'href', 'mailto:a@example.test'],
  ])('filters the address of %s', (_name, text, tag, attribute, expected) => {
    const { container } = render(<Markdown>{text}</Markdown>);
    expect(container.querySelector(tag)?.getAttribute(attribute) ?? '').toBe(expected);
  });

  it.each([
    ['<script>window.pwned = 1</script>', 'script'],
    ['<img src=x onerror="window.pwned = 1">', 'img'],
    ['text <b>bold</b>', 'b'],
  ])('never parses raw HTML: %s', (text, tag) => {
    const { container } = render(<Markdown>{text}</Markdown>);
    expect(container.querySelector(tag)).toBeNull();
  });

  it('renders the usual Markdown structure', () => {
    const { container } = render(<Markdown>{'# Title\n\n- one\n- two\n\n`code`'}</Markdown>);
    expect(container.querySelector('h1')?.textContent).toBe('Title');
    expect(container.querySelectorAll('li')).toHaveLength(2);
    expect(container.querySelector('code')?.textContent).toBe('code');
  });
});
