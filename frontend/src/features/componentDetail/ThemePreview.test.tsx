import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScriptedAnswer } from '../../../test/fakes/fakeDataApi';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { ThemePreview } from './ThemePreview';

const service = useMemoryService();
const PROJECT = 'p-theme';
const THEME_PATH = `/ai-studio/projects/${PROJECT}/theme-definition`;

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
});

describe('a theme preview whose theme could not be read', () => {
  it.each<[string, ScriptedAnswer, string]>([
    ['a reason from the service', { status: 404, body: { detail: 'Not Found' } }, 'Error loading theme: Not Found'],
    ['a failure without a reason', { status: 500, body: {} }, 'Error loading theme'],
  ])('says what failed, with %s, and loads it again on "Retry"', async (_case, failure, text) => {
    const answers: ScriptedAnswer[] = [failure, { body: { accent: '#3366ff', colorway: ['#111111'] } }];
    service.api.route('GET', THEME_PATH, () => answers.shift()!);
    renderInStore(service.store, <ThemePreview projectId={PROJECT} componentKey="theme" />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(`${text}Retry`);

    await user.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('primary')).toBeTruthy();
    expect(service.api.requestsTo('GET', THEME_PATH)).toHaveLength(2);
  });
});
