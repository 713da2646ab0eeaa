import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../../test/fakes/fakeBridge';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { applyLiveEvent } from '../projects';
import ProjectSetupPage from './ProjectSetupPage';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
let shell: FakeShellControl;

beforeEach(() => {
  shell = installFakeBridge(window as unknown as Record<string, unknown>);
  renderInStore(service.store, <ProjectSetupPage />);
});

// The chooser's type filter is one the user can switch off, so the page
// sees every file as picked, not only those the filter lets through.
const choose = async (file: File) => {
  await user.setup({ applyAccept: false }).upload(screen.getByTestId('file-input'), file);
  await settle();
};
// A picked file of the given size: nothing of that size is ever allocated.
const fileOf = (name: string, type: string, size: number) =>
  Object.defineProperty(new File([], name, { type }), 'size', { value: size });
const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
// The live event as the socket delivers it.
const deliver = (event: unknown) =>
  act(() =>
    applyLiveEvent({ dispatch: service.store.dispatch, getState: service.store.getState }, JSON.stringify(event)),
  );

describe('the upload step', () => {
  it.each([
    [{ name: 'big.csv', type: 'text/csv', size: 209_715_201 }, 'File size exceeds the maximum limit of 200.0 MB.'],
    [
      { name: 'book.xls', type: 'application/vnd.ms-excel', size: 10 },
      'Invalid file type. Please upload a CSV or Parquet file.',
    ],
  ])('refuses %j', async ({ name, type, size }, message) => {
    await choose(fileOf(name, type, size));
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(screen.queryByTestId('selected-file')).toBeNull();
  });

  it('takes the first dropped file and ignores other types', async () => {
    shell.files['/data/sales.CSV'] = bytes('region,amount\nnorth,1\nsouth,2\n');
    shell.files['/data/notes.txt'] = bytes('hello');
    await settle();
    shell.emit('window://drag-drop', { paths: ['/data/notes.txt'], sizes: [5], position: { x: 1, y: 1 } });
    await settle();
    expect(service.warnings).toContainEqual(['File type not accepted: notes.txt. Accepted types: .csv, .parquet']);
    expect(screen.queryByTestId('selected-file')).toBeNull();

    shell.emit('window://drag-drop', {
      paths: ['/data/sales.CSV', '/data/notes.txt'],
      sizes: [31, 5],
      position: { x: 1, y: 1 },
    });
    await settle();
    expect(screen.getByText('sales.CSV')).toBeTruthy();
    expect(screen.getByTestId('file-rows').textContent).toBe('4');
    expect(screen.getByTestId('file-columns').textContent).toBe('2');
    expect(shell.callsOf('plugin:fs|read_file')).toHaveLength(1);

    // A later drop replaces the choice.
    shell.files['/data/more.csv'] = bytes('a,b,c\n');
    shell.emit('window://drag-drop', { paths: ['/data/more.csv'], sizes: [6], position: { x: 1, y: 1 } });
    await settle();
    expect(screen.getByText('more.csv')).toBeTruthy();
    expect(screen.getByTestId('file-columns').textContent).toBe('3');
  });
});

// The shell gives each dropped file's size with the drop. A file the page
// would refuse for its size is refused without a byte of it read, and one
// whose size the drop does not tell (no file that can be read) is not read.
describe('a dropped file', () => {
  it.each([
    ['one byte over the limit', { sizes: [209_715_201] }, 'File size exceeds the maximum limit of 200.0 MB.', 0],
    ['of many gigabytes', { sizes: [8 * 1024 ** 3] }, 'File size exceeds the maximum limit of 200.0 MB.', 0],
    ['whose size is not known', { sizes: [null] }, null, 0],
    ['of a drop that tells no sizes', {}, null, 0],
    ['at the limit exactly', { sizes: [209_715_200] }, null, 1],
  ])('%s', async (_, sizes, message, reads) => {
    shell.files['/data/big.csv'] = bytes('a,b\n1,2\n');
    await settle();
    shell.emit('window://drag-drop', { paths: ['/data/big.csv'], ...sizes, position: { x: 1, y: 1 } });
    await settle();
    expect(shell.callsOf('plugin:fs|read_file')).toHaveLength(reads);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(message);
    expect(screen.queryByTestId('selected-file') !== null).toBe(reads === 1);
  });

  it('over the limit replaces the file chosen before', async () => {
    await choose(new File(['a,b\n1,2\n'], 'data.csv', { type: 'text/csv' }));
    expect(screen.getByTestId('selected-file')).toBeTruthy();
    shell.emit('window://drag-drop', { paths: ['/data/big.csv'], sizes: [209_715_201], position: { x: 1, y: 1 } });
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('File size exceeds the maximum limit of 200.0 MB.');
    expect(screen.queryByTestId('selected-file')).toBeNull();
    expect(shell.callsOf('plugin:fs|read_file')).toHaveLength(0);
  });
});

describe('the outline step', () => {
  async function startOutline() {
    await choose(new File(['a,b\n1,2\n'], 'data.csv', { type: 'text/csv' }));
    await user.click(screen.getByRole('button', { name: 'Next' }));
    await user.click(screen.getByRole('button', { name: 'Skip' }));
    await settle();
    return service.api.studio.state.tasks.at(-1)!;
  }

  it('offers a retry for the same project after a failed outline', async () => {
    const task = await startOutline();
    expect(screen.getByRole('button', { name: 'Generating' }).hasAttribute('disabled')).toBe(true);
    expect(
      JSON.parse(service.api.requestsTo('POST', `/ai-studio/projects/${task.project_id}/generate/outline`)[0]!.body),
    ).toEqual({
      app_context_prompt: '',
    });
    service.api.studio.finishTask(task.task_id, 'error', { message: 'the model timed out' });
    await deliver(service.api.events.at(-1));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'An error occurred while generating the outline: the model timed out',
    );
    await user.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(service.api.requestsTo('POST', '/ai-studio/projects')).toHaveLength(1);
    expect(service.api.requestsTo('POST', `/ai-studio/projects/${task.project_id}/generate/outline`)).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Generating' })).toBeTruthy();
  });

  it('sends the edited outline without blank items and opens the project', async () => {
    const task = await startOutline();
    service.api.studio.finishTask(task.task_id, 'completed', {
      outline: { project_name: 'QC', charts: [{ id: 'c1', initial_prompt: 'Defects by site' }], global_filters: [] },
    });
    await deliver(service.api.events.at(-1));
    await settle();
    await user.click(screen.getByRole('button', { name: '+ Add Filter' }));
    await user.click(screen.getByRole('button', { name: 'Generate application' }));
    await settle();
    const [sent] = service.api.studio.state.generated;
    expect(sent!.body).toEqual({
      app_outline: {
        project_name: 'QC',
        project_description: '',
        charts: [{ id: 'c1', initial_prompt: 'Defects by site' }],
        global_filters: [],
        theme: null,
        other_details: '',
        finalized: true,
      },
    });
    expect(service.store.getState().routing.app).toBe('project-details');
    expect(service.store.getState().project.selected_project_id).toBe(task.project_id);
    expect(service.store.getState().frame).toMatchObject({
      showOnboardingModal: true,
      onboardingModalAllowPermanentDismissal: true,
    });
  });

  it('re-enables the upload when the project cannot be created', async () => {
    service.api.route('POST', '/ai-studio/projects', () => ({ status: 500, body: { detail: 'no space left' } }));
    await startOutline();
    await user.click(screen.getByRole('button', { name: 'Upload data' }));
    expect(screen.getByRole('button', { name: 'Remove file' }).hasAttribute('disabled')).toBe(false);
  });
});
