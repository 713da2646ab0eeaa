import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { Theme } from '@radix-ui/themes';
import { OutlineEditor } from './OutlineEditor';
import type { ProjectOutline } from '../../ui/outline';

const outline: ProjectOutline = {
  project_name: 'Defect dashboard',
  project_description: 'Defects by **site**',
  charts: [{ id: 'c1', initial_prompt: 'Bar chart <img src="x" onerror="window.pwned=1"> of defects' }],
  global_filters: [{ id: 'f1', initial_prompt: 'Site dropdown' }],
  theme: { initial_prompt: 'Calm blues' },
  other_details: '- one\n- two',
};

const renderEditor = () =>
  render(
    <Theme>
      <OutlineEditor outline={outline} onChange={() => undefined} generating={false} />
    </Theme>,
  );

describe('the outline editor', () => {
  it('draws its Markdown: section headings without their marks, the texts formatted, no HTML', () => {
    const { container } = renderEditor();
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'Title',
      'Description',
      'Charts',
      'Global filters',
      'Theme',
      'Other details',
    ]);
    expect(container.textContent).not.toMatch(/#/);
    expect(screen.getByText('site').tagName).toBe('STRONG');
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toContain('two');
    expect(container.querySelector('img')).toBeNull();
  });

  it('edits the text as written, marks included', async () => {
    renderEditor();
    await userEvent.click(screen.getByRole('button', { name: 'Edit Description' }));
    expect((screen.getByLabelText('Description') as HTMLTextAreaElement).value).toBe('Defects by **site**');
  });
});
