import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Message } from '../../../test/fakes/fakeDataApi';
import { installDataViewRoutes, type FakeDataViews } from '../../../test/fakes/fakeDataViews';
import { existingProject } from '../../../test/fakes/fakeProjects';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { navigateTo } from '../../app/navigation';
import DataViewDetailPage from './DataViewDetailPage';
import DataViewsPage from './DataViewsPage';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
let views: FakeDataViews;
let conversations: Record<string, Message[]>;

beforeEach(() => {
  conversations = {};
  views = installDataViewRoutes(
    service.api.route,
    (event) => service.api.events.push(event),
    conversations,
    () => ({ status: 404, body: { detail: 'Not Found' } }),
  );
  service.api.route('GET', '/ai-studio/conversations/:id/messages', (_r, { id }) => ({
    body: conversations[id!] ?? [],
  }));
});

describe('the data views page', () => {
  it('lists saved views with their projects and actions, drafts apart', async () => {
    views.addView({ id: 'dv-saved', name: 'Orders', code: 'import duckdb' });
    views.addView({ id: 'dv-draft', name: 'Half done', code: '' });
    service.api.studio.state.projects.push({ ...existingProject, data_views: ['dv-saved'] });
    renderInStore(service.store, <DataViewsPage />);
    await settle();

    const card = screen.getByTestId('data-view-card');
    await user.click(within(card).getByRole('button', { name: /Orders/ }));
    expect(within(card).getByRole('button', { name: 'Quarterly sales' })).toBeTruthy();
    expect(within(card).getByRole('button', { name: 'Duplicate' }).hasAttribute('disabled')).toBe(true);

    await user.click(within(card).getByRole('button', { name: 'Create new project' }));
    await settle();
    expect(JSON.parse(service.api.requestsTo('POST', '/ai-studio/projects/from-data-view')[0]!.body)).toEqual({
      data_view_id: 'dv-saved',
    });
    expect(service.store.getState().routing.app).toBe('project-details');
  });

  it('keeps a view without code among the drafts, which open the detail page', async () => {
    views.addView({ id: 'dv-draft', name: 'Half done', code: '' });
    renderInStore(service.store, <DataViewsPage />);
    await settle();
    expect(screen.getByText('No data views yet')).toBeTruthy();
    await user.click(screen.getByRole('tab', { name: /^Draft data views/ }));
    await settle();
    await user.click(within(screen.getByTestId('draft-card')).getByText('Half done'));
    expect(service.store.getState().routing).toMatchObject({ app: 'data-view-detail', path: ['dv-draft'] });
  });

  it('deletes a view after the confirmation', async () => {
    views.addView({ id: 'dv-1', name: 'Orders', code: 'x' });
    renderInStore(service.store, <DataViewsPage />);
    await settle();
    await user.click(screen.getByRole('button', { name: /Orders/ }));
    await user.click(screen.getByRole('button', { name: 'Delete' }));
    await settle();
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain(
      'Are you sure you want to delete the Orders data view? Any app that uses this data view will be affected.',
    );
    await user.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(service.api.requestsTo('DELETE', '/ai-studio/data-views/dv-1')).toHaveLength(1);
    expect(screen.getByText('No data views yet')).toBeTruthy();
  });
});

describe('the data view detail page', () => {
  const open = async () => {
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
    renderInStore(service.store, <DataViewDetailPage knock={async () => undefined} />);
    await settle();
  };

  it('shows answered code without buttons and skips the credentials already stored', async () => {
    views.addView({ id: 'dv-1', artifact_id: 'art-1' });
    views.state.previewPort = 8999;
    views.state.credentials.DATAVIEW_DV_1 = { password: 'stored-elsewhere' };
    conversations['conv-dv-1'] = [
      {
        id: 'm1',
        role: 'assistant',
        content: '{"status": "internal"}',
        created_at: '2026-01-05T09:00:00',
        tool_calls: [{ id: 'c1', name: 'execute_python', args: { code: 'print(1)', description: 'Count rows' } }],
      },
      { id: 'm2', role: 'tool', content: '3', created_at: '2026-01-05T09:01:00' },
      {
        id: 'm3',
        role: 'assistant',
        content: 'Done.',
        created_at: '2026-01-05T09:02:00',
        tool_calls: [{ id: 'c2', name: 'generate_data_view_artifact_pandas', args: { name: 'Rows' } }],
      },
    ];
    views.addArtifact('conv-dv-1', {
      id: 'art-1',
      message_id: 'm3',
      name: 'Rows',
      credentials: [{ key: 'password', required: true }],
    });
    await open();
    expect(screen.getByText('Count rows')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Accept & Execute' })).toBeNull();
    expect(screen.queryByText('{"status": "internal"}')).toBeNull();
    expect(screen.getByRole('button', { name: /Rows · Currently used by the app/ })).toBeTruthy();
    expect(screen.queryByText('Credentials Required')).toBeNull();
    expect(screen.getByText('Connecting to server...')).toBeTruthy();
    await settle(1000, 3);
    expect(screen.queryByText('Connecting to server...')).toBeNull();
  });

  it('refuses a file above the size limit without sending it', async () => {
    views.addView({ id: 'dv-1' });
    await open();
    const big = new File(['x'], 'huge.csv', { type: 'text/csv' });
    Object.defineProperty(big, 'size', { value: 200 * 1024 * 1024 + 1 });
    const input = document.querySelector<HTMLInputElement>('input[accept=".csv,.parquet"]')!;
    await user.upload(input, big);
    await settle();
    expect(screen.getByText('File size exceeds the maximum limit of 200.0 MB.')).toBeTruthy();
    expect(service.api.requestsTo('POST', '/ai-studio/data-views/dv-1/upload-file')).toHaveLength(0);
  });
});
