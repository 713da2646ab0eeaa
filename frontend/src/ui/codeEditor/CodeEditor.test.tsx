import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CodeEditor, loadCodeEditor, type CodeLanguage } from './CodeEditor';

describe('the code editor', () => {
  it.each<[CodeLanguage, string]>([
    ['python', 'def total(rows):\n    return sum(r.weight for r in rows)\n'],
    ['sql', 'SELECT factory_location, COUNT(*) FROM parts GROUP BY 1'],
    ['markdown', '# Defects\n- by site'],
  ])('loads on first use, highlights %s and fetches nothing', async (language, code) => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    render(<CodeEditor value={code} language={language} label="Component code" />);
    // Until the editor's chunk is there (first use only), the text shows plain.
    const fallback = document.querySelector('.code-editor-fallback');
    if (fallback) expect(fallback.textContent).toBe(code);
    // The editor's own chunk, however long the machine takes to deliver it.
    await act(() => loadCodeEditor());
    const content = screen.getByLabelText('Component code');
    expect(content.getAttribute('contenteditable')).toBe('true');
    expect(content.textContent).toBe(code.replace(/\n/g, ''));
    expect(content.querySelectorAll('span[class]').length).toBeGreaterThan(0);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('is read-only only when asked', async () => {
    const { rerender } = render(<CodeEditor value="x = 1" language="python" label="Code" readOnly />);
    await act(() => loadCodeEditor());
    const content = screen.getByLabelText('Code');
    expect(content.getAttribute('contenteditable')).toBe('false');
    rerender(<CodeEditor value="x = 1" language="python" label="Code" />);
    await act(async () => undefined);
    expect(screen.getByLabelText('Code').getAttribute('contenteditable')).toBe('true');
  });
});
