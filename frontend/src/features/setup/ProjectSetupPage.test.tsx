import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../../test/fakes/fakeBridge';
import { useRequestGate, type HeldRequest } from '../../../test/fakes/requestGate';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { navigateTo } from '../../app/navigation';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { applyLiveEvent } from '../projects';
import ProjectSetupPage from './ProjectSetupPage';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
const gate = useRequestGate(service);
let shell: FakeShellControl;
let page: ReturnType<typeof renderInStore>;

beforeEach(() => {
  shell = installFakeBridge(window as unknown as Record<string, unknown>);
  page = renderInStore(service.store, <ProjectSetupPage />);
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

  // A large drop takes a while to read through the bridge. What the user
  // did meanwhile is what the page keeps once the read ends: a file chosen
  // since stays chosen, and once the outline has begun the drop is not
  // taken (the upload step is closed by then): a retry of the outline is
  // for the project of the file it began with.
  const chosen = () => choose(new File(['x,y,z\n1,2,3\n'], 'chosen.csv', { type: 'text/csv' }));
  it.each([
    [
      'a file chosen since',
      chosen,
      async () => {
        expect(screen.queryByText('dropped.csv')).toBeNull();
        expect(screen.getByText('chosen.csv')).toBeTruthy();
      },
    ],
    [
      'an outline begun since',
      async () => {
        await chosen();
        await user.click(screen.getByRole('button', { name: 'Next' }));
        await user.click(screen.getByRole('button', { name: 'Skip' }));
        await settle();
      },
      async () => {
        const task = service.api.studio.state.tasks.at(-1)!;
        service.api.studio.finishTask(task.task_id, 'error', { message: 'the model timed out' });
        await deliver(service.api.events.at(-1));
        await settle();
        await user.click(screen.getByRole('button', { name: 'Retry' }));
        await settle();
        expect(service.api.requestsTo('POST', '/ai-studio/projects')).toHaveLength(1);
      },
    ],
  ])('still being read gives way to %s', async (_, meanwhile, check) => {
    let finish: (bytes: Uint8Array) => void = () => undefined;
    const read = vi
      .spyOn(ShellWrapper, 'readFile')
      .mockImplementation(() => new Promise<Uint8Array>((resolve) => (finish = resolve)));
    await settle();
    shell.emit('window://drag-drop', { paths: ['/data/dropped.csv'], sizes: [9], position: { x: 1, y: 1 } });
    await settle();
    expect(read).toHaveBeenCalledTimes(1);
    await meanwhile();
    await act(async () => finish(new Uint8Array(bytes('a,b\n1,2\n'))));
    await settle();
    await check();
    read.mockRestore();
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

describe('the outline step, when answers come late or fail', () => {
  const TASK = '/ai-studio/projects/:id/tasks/:task';
  const skipToOutline = async () => {
    await choose(new File(['a,b\n1,2\n'], 'data.csv', { type: 'text/csv' }));
    await user.click(screen.getByRole('button', { name: 'Next' }));
    await user.click(screen.getByRole('button', { name: 'Skip' }));
  };
  const control = () =>
    screen
      .queryAllByRole('button')
      .find((b) => ['Generating', 'Generate application', 'Retry'].includes(b.textContent!))?.textContent ?? null;

  // A status read while the outline ran and delivered after the event that
  // ended it is older than what the page knows.
  it.each<[string, 'completed' | 'error', string]>([
    ['completed', 'completed', 'Generate application'],
    ['failed', 'error', 'Retry'],
  ])('an older status answered after the outline %s does not set it back', async (_case, end, offered) => {
    const status = gate.hold('GET', TASK);
    await skipToOutline();
    const read = await status.next();
    const task = service.api.studio.state.tasks.at(-1)!;
    service.api.studio.finishTask(task.task_id, end, {
      outline: { project_name: 'QC', charts: [{ id: 'c1', initial_prompt: 'Defects by site' }] },
      message: end === 'error' ? 'the model timed out' : undefined,
    });
    await deliver(service.api.events.at(-1));
    await read.release();
    await settle();
    expect(control()).toBe(offered);
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(control()).toBe(offered);
  });

  it('turns "Retry" off until its outline has started: a double click starts one outline', async () => {
    await skipToOutline();
    await settle();
    const task = service.api.studio.state.tasks.at(-1)!;
    service.api.studio.finishTask(task.task_id, 'error', { message: 'the model timed out' });
    await deliver(service.api.events.at(-1));
    await settle();
    const outlines = () => service.api.requestsTo('POST', `/ai-studio/projects/${task.project_id}/generate/outline`);
    const start = gate.hold('POST', '/ai-studio/projects/:id/generate/outline');
    await user.dblClick(screen.getByRole('button', { name: 'Retry' }));
    const retry = await start.next();
    await settle();
    expect(control()).toBe('Generating');
    expect(screen.getByRole('button', { name: 'Generating' }).hasAttribute('disabled')).toBe(true);
    await retry.release();
    await settle();
    expect(outlines()).toHaveLength(2);
    expect(control()).toBe('Generating');
  });

  // The completed event comes while the status read sent when the outline
  // started is still on its way: the outline read back then was read before
  // the task completed, and whatever that read answers, the task completed.
  it.each<[string, (read: HeldRequest) => Promise<void>]>([
    ['answered', (read) => read.release()],
    ['lost on a dropped connection', (read) => read.fail('network')],
    ['refused', (read) => read.fail(503, 'Service restarting')],
  ])('offers the outline read after the task completed, with a status read before it %s', async (_case, settleRead) => {
    const status = gate.hold('GET', TASK);
    await skipToOutline();
    const read = await status.next();
    await settle();
    const task = service.api.studio.state.tasks.at(-1)!;
    service.api.studio.finishTask(task.task_id, 'completed', {
      outline: { project_name: 'QC', charts: [{ id: 'c1', initial_prompt: 'Defects by site' }] },
    });
    await deliver(service.api.events.at(-1));
    await settle();
    // Until the outline is read again the page has only the one read while it ran.
    expect(control()).toBe('Generating');
    await settleRead(read);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(control()).toBe('Generate application');
    await user.click(screen.getByRole('button', { name: 'Generate application' }));
    await settle();
    expect(
      service.api.studio.state.generated.map((g) => (g.body as { app_outline: unknown }).app_outline),
    ).toMatchObject([{ project_name: 'QC', charts: [{ id: 'c1', initial_prompt: 'Defects by site' }] }]);
  });

  // Back on the context step while the project is being made: "Done" and
  // "Skip" would start nothing (the start on its way has taken the context
  // of before), so they are off until it has started; the typed words stay.
  it('turns "Done" and "Skip" off while the outline is being started', async () => {
    const upload = gate.hold('POST', '/ai-studio/projects');
    await skipToOutline();
    const made = await upload.next();
    await user.click(screen.getByRole('button', { name: 'Set context & goals' }));
    await user.type(screen.getByLabelText('Context and goals'), 'defects by site');
    const done = () => screen.getByRole('button', { name: 'Done' });
    const skip = () => screen.getByRole('button', { name: 'Skip' });
    expect([done().hasAttribute('disabled'), skip().hasAttribute('disabled')]).toEqual([true, true]);
    await made.release();
    await settle();
    expect([done().hasAttribute('disabled'), skip().hasAttribute('disabled')]).toEqual([false, false]);
    expect((screen.getByLabelText('Context and goals') as HTMLTextAreaElement).value).toBe('defects by site');
  });

  // Only a completed task with its outline loaded offers the generation;
  // every other end offers "Retry", which starts the outline again.
  it.each<[string, (taskId: string) => Promise<void>]>([
    [
      'a cancelled task',
      async (taskId) => {
        service.api.studio.finishTask(taskId, 'cancelled');
        await deliver(service.api.events.at(-1));
      },
    ],
    [
      'a status request the service no longer knows (404)',
      async () => {
        await (await gate.next('GET', TASK)).fail(404, 'Task not found');
      },
    ],
    [
      'a status request lost on a dropped connection',
      async () => {
        await (await gate.next('GET', TASK)).fail('network');
      },
    ],
    [
      'an outline request that fails after the task completed',
      async (taskId) => {
        gate.hold('GET', '/ai-studio/projects/:id/outline');
        service.api.studio.finishTask(taskId, 'completed', { outline: { project_name: 'QC' } });
        await deliver(service.api.events.at(-1));
        await (await gate.next('GET', '/ai-studio/projects/:id/outline')).fail(500, 'outline store locked');
      },
    ],
  ])('offers "Retry", not "Generate application", after %s', async (name, end) => {
    if (name.startsWith('a status')) gate.hold('GET', TASK, { times: 1 });
    await skipToOutline();
    await settle();
    const task = service.api.studio.state.tasks.at(-1)!;
    await end(task.task_id);
    await settle();
    expect(control()).toBe('Retry');
    expect(screen.getByRole('alert').textContent).toBe(
      'An error occurred while generating the outline. Please try again.',
    );
    await user.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(service.api.requestsTo('POST', `/ai-studio/projects/${task.project_id}/generate/outline`)).toHaveLength(2);
    expect(service.api.studio.state.generated).toEqual([]);
  });

  // The socket closes while the outline runs (the service restarted, or the
  // line dropped) and opens again: what was said while it was closed is read
  // again, so the step does not wait for an event that will never come.
  it.each<[string, (taskId: string) => void, string]>([
    ['the restarted service no longer knows the task', () => void service.api.studio.state.tasks.splice(0), 'Retry'],
    [
      'the outline completed meanwhile',
      (taskId) => service.api.studio.finishTask(taskId, 'completed', { outline: { project_name: 'QC' } }),
      'Generate application',
    ],
  ])('reads the task again when the live events come back after %s', async (_case, meanwhile, offered) => {
    await skipToOutline();
    await settle();
    const task = service.api.studio.state.tasks.at(-1)!;
    act(() => void service.store.dispatch({ type: 'websocket/disconnected', payload: { reason: 'going away' } }));
    meanwhile(task.task_id);
    await settle();
    expect(control()).toBe('Generating');
    act(() => void service.store.dispatch({ type: 'websocket/connected' }));
    await settle();
    expect(control()).toBe(offered);
  });

  // Starting the outline makes the project, then asks for the outline:
  // whichever fails, the step says so and offers "Retry", which goes on
  // from where it failed.
  it.each<[string, string, 500 | 'network', string]>([
    [
      'the project cannot be made',
      'POST /ai-studio/projects',
      500,
      'An error occurred while creating the project: no space left',
    ],
    [
      'the project upload is lost on a dropped connection',
      'POST /ai-studio/projects',
      'network',
      'An error occurred while creating the project. Please try again.',
    ],
    [
      'the outline cannot be started',
      'POST /ai-studio/projects/:id/generate/outline',
      500,
      'An error occurred while generating the outline: no space left',
    ],
  ])('tells when %s and retries', async (_case, request, how, alert) => {
    const [method, path] = request.split(' ') as [string, string];
    const rule = gate.hold(method, path, { times: 1, answer: 'release' });
    await skipToOutline();
    await (await rule.next()).fail(how, 'no space left');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(alert);
    expect(control()).toBe('Retry');
    await user.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(control()).toBe('Generating');
    // One project, one outline.
    expect(service.api.studio.state.projects).toHaveLength(1);
    expect(service.api.studio.state.tasks).toHaveLength(1);
  });

  // A generation that cannot be started says so and stays on offer: the
  // user is not left clicking a control that does nothing.
  it.each<[string, 500 | 'network', string]>([
    ['refused', 500, 'An error occurred while generating the application: Build quota used up'],
    [
      'lost on a dropped connection',
      'network',
      'An error occurred while generating the application. Please try again.',
    ],
  ])('tells when the generation is %s and offers it again', async (_case, how, alert) => {
    await skipToOutline();
    await settle();
    const task = service.api.studio.state.tasks.at(-1)!;
    service.api.studio.finishTask(task.task_id, 'completed', { outline: { project_name: 'QC' } });
    await deliver(service.api.events.at(-1));
    await settle();
    const generate = gate.hold('POST', '/ai-studio/projects/:id/generate', { times: 1, answer: 'release' });
    await user.click(screen.getByRole('button', { name: 'Generate application' }));
    await (await generate.next()).fail(how, 'Build quota used up');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(alert);
    expect(service.store.getState().routing.app).not.toBe('project-details');
    await user.click(screen.getByRole('button', { name: 'Generate application' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(service.api.studio.state.generated).toHaveLength(1);
    expect(service.store.getState().routing.app).toBe('project-details');
  });

  it('makes the outline from a file chosen after a failed outline, not from the first one', async () => {
    const outline = gate.hold('POST', '/ai-studio/projects/:id/generate/outline', { times: 1, answer: 'release' });
    await skipToOutline();
    await (await outline.next()).fail(500, 'model unavailable');
    await settle();
    await user.click(screen.getByRole('button', { name: 'Upload data' }));
    await user.click(screen.getByRole('button', { name: 'Remove file' }));
    await choose(new File(['x,y,z\n1,2,3\n'], 'second.csv', { type: 'text/csv' }));
    await user.click(screen.getByRole('button', { name: 'Next' }));
    await user.click(screen.getByRole('button', { name: 'Skip' }));
    await settle();
    const uploads = service.api.studio.state.uploads.map((u) => u.fileName);
    expect(uploads).toEqual(['data.csv', 'second.csv']);
    const [task] = service.api.studio.state.tasks;
    expect(task!.project_id).toBe(service.api.studio.state.uploads[1]!.project_id);
    expect(control()).toBe('Generating');
  });

  // The user goes to the projects page while the flow waits for an answer.
  const leave = async () => {
    act(() => void service.store.dispatch(navigateTo('projects')));
    page.unmount();
    await settle();
  };

  it('starts no outline for a project whose upload ends after the user left', async () => {
    const upload = gate.hold('POST', '/ai-studio/projects');
    await skipToOutline();
    const made = await upload.next();
    await leave();
    await made.release();
    await settle();
    // The project stays (the service made it), nothing more is asked of it.
    expect(service.api.studio.state.projects).toHaveLength(1);
    expect(service.api.studio.state.tasks).toEqual([]);
  });

  it('does not open the project when its generation starts after the user left', async () => {
    await skipToOutline();
    await settle();
    const task = service.api.studio.state.tasks.at(-1)!;
    service.api.studio.finishTask(task.task_id, 'completed', { outline: { project_name: 'QC' } });
    await deliver(service.api.events.at(-1));
    await settle();
    const generate = gate.hold('POST', '/ai-studio/projects/:id/generate');
    await user.click(screen.getByRole('button', { name: 'Generate application' }));
    const started = await generate.next();
    await leave();
    await started.release();
    await settle();
    expect(service.store.getState().routing.app).toBe('projects');
    expect(service.store.getState().project.selected_project_id).toBeNull();
    expect(service.store.getState().frame.showOnboardingModal).toBe(false);
  });
});
