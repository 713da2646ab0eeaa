import { Theme } from '@radix-ui/themes';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { FormattingEditor } from './FormattingEditor';
import { formatting, type TextFormatting } from './reportModel';

// The editor over a formatting held the way the section editor holds it,
// with the stored size shown beside the field.
function Held() {
  const [value, setValue] = useState<TextFormatting>(formatting('left', 12, '#000000'));
  return (
    <Theme>
      <FormattingEditor value={value} onChange={setValue} />
      <output data-testid="stored">{value.fontSize}</output>
      <button type="button">elsewhere</button>
    </Theme>
  );
}

const sizeField = () => screen.getByLabelText('Font size (8-32)') as HTMLInputElement;
const stored = () => Number(screen.getByTestId('stored').textContent);

describe('the font size field', () => {
  it.each([
    ['14', '{Tab}', 14],
    ['14', '{Enter}', 14],
    ['9', '{Tab}', 9],
    ['29', '{Enter}', 29],
    ['5', '{Tab}', 8],
    ['40', '{Enter}', 32],
    ['12.6', '{Tab}', 13],
    // Nothing typed keeps the size it had.
    ['', '{Tab}', 12],
  ])('typed %j and confirmed with %s stores %i', async (typed, confirm, size) => {
    const user = userEvent.setup();
    render(<Held />);
    await user.clear(sizeField());
    if (typed !== '') await user.type(sizeField(), typed);
    // While typing, the field keeps what was typed.
    expect(sizeField().value).toBe(typed);
    await user.keyboard(confirm);
    expect(stored()).toBe(size);
    expect(sizeField().value).toBe(String(size));
  });

  it('clamps a size when the field is left by a click elsewhere', async () => {
    const user = userEvent.setup();
    render(<Held />);
    await user.clear(sizeField());
    await user.type(sizeField(), '3');
    await user.click(screen.getByRole('button', { name: 'elsewhere' }));
    expect([stored(), sizeField().value]).toEqual([8, '8']);
  });
});
