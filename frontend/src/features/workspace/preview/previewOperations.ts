// Starting, restarting and stopping a project's preview server, written
// against small seams (the requests, the state setter, the wait) so that
// the store's thunks stay thin and the rules can be followed step by step.

export type PreviewStatus = 'stopped' | 'starting' | 'running' | 'stopping' | 'error';

export interface PreviewState {
  status: PreviewStatus;
  error: string | null;
  port: number | null;
}

export interface PreviewAnswer {
  status?: string;
  port?: number | null;
  message?: string | null;
}

// Each resolves with the service's answer or rejects with its error.
export interface PreviewRequests {
  start(projectId: string): Promise<PreviewAnswer>;
  restart(projectId: string): Promise<PreviewAnswer>;
  stop(projectId: string): Promise<unknown>;
  status(projectId: string): Promise<PreviewAnswer>;
}

export interface PreviewSeams {
  requests: PreviewRequests;
  set(change: Partial<PreviewState>): void;
  // A new frame for every start, restart and stop.
  newFrame(): void;
  wait(ms: number): Promise<void>;
  log: Pick<Console, 'error' | 'warn'>;
}

export interface PreviewTiming {
  pollIntervalMs: number;
  maxPolls: number;
}

export const PREVIEW_TIMING: PreviewTiming = { pollIntervalMs: 2000, maxPolls: 30 };

export const MESSAGES = {
  startFailed: 'Error starting app preview:',
  pollFailed: 'Error polling preview status:',
  maxRetries: 'Max retries reached for app preview status.',
  timeout: 'Preview startup timeout after 60 seconds',
};

const portOf = (answer: PreviewAnswer): number | null =>
  typeof answer.port === 'number' && Number.isInteger(answer.port) && answer.port > 0 ? answer.port : null;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Ends when the preview runs, fails or is given up on; a polled "running"
// takes the poll's port when it has one, else the start answer's.
export async function startPreview(projectId: string, seams: PreviewSeams, timing = PREVIEW_TIMING): Promise<void> {
  seams.set({ status: 'starting', port: null, error: null });
  seams.newFrame();
  let answer: PreviewAnswer;
  try {
    answer = await seams.requests.start(projectId);
  } catch (error) {
    seams.log.error(MESSAGES.startFailed, error);
    seams.set({ error: messageOf(error) });
    return;
  }
  if (answer.status === 'started' || answer.status === 'already_running') {
    seams.set({ status: 'running', port: portOf(answer) });
    return;
  }
  if (answer.status !== 'starting') {
    const message = answer.message ?? `Unexpected preview status: ${answer.status ?? 'none'}`;
    seams.log.error(MESSAGES.startFailed, message);
    seams.set({ error: message });
    return;
  }
  for (let poll = 0; poll < timing.maxPolls; poll++) {
    await seams.wait(timing.pollIntervalMs);
    let now: PreviewAnswer;
    try {
      now = await seams.requests.status(projectId);
    } catch (error) {
      seams.log.error(MESSAGES.pollFailed, error);
      return;
    }
    if (now.status === 'running') {
      seams.set({ status: 'running', port: portOf(now) ?? portOf(answer) });
      return;
    }
    if (now.status !== 'starting') return;
  }
  seams.log.warn(MESSAGES.maxRetries);
}

export async function restartPreview(projectId: string, seams: PreviewSeams, timing = PREVIEW_TIMING): Promise<void> {
  seams.set({ status: 'starting', port: null, error: null });
  seams.newFrame();
  let answer: PreviewAnswer;
  try {
    answer = await seams.requests.restart(projectId);
  } catch (error) {
    seams.set({ status: 'error', error: messageOf(error), port: null });
    return;
  }
  if (answer.status === 'started' || answer.status === 'already_running' || answer.status === 'running') {
    seams.set({ status: 'running', port: portOf(answer) });
    return;
  }
  if (answer.status !== 'starting') {
    seams.set({ status: 'error', error: answer.message ?? `Preview failed with status: ${answer.status}`, port: null });
    return;
  }
  for (let round = 0; round < timing.maxPolls; round++) {
    await seams.wait(timing.pollIntervalMs);
    let now: PreviewAnswer;
    try {
      now = await seams.requests.status(projectId);
    } catch (error) {
      seams.set({ status: 'error', error: `Failed to check preview status: ${messageOf(error)}` });
      return;
    }
    if (now.status === 'running') {
      seams.set({ status: 'running', port: portOf(now) ?? portOf(answer) });
      return;
    }
    if (now.status !== 'starting') {
      const detail = now.message ? ` - ${now.message}` : '';
      seams.set({ status: 'error', error: `Preview failed with status: ${now.status ?? 'unknown'}${detail}` });
      return;
    }
  }
  seams.set({ status: 'error', error: MESSAGES.timeout });
}

export async function stopPreview(projectId: string, seams: Omit<PreviewSeams, 'wait'>): Promise<void> {
  seams.set({ status: 'stopping' });
  seams.newFrame();
  try {
    await seams.requests.stop(projectId);
    seams.set({ status: 'stopped', port: null });
  } catch (error) {
    seams.set({ error: messageOf(error) });
  }
}
