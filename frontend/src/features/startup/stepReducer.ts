// How one step text of the native side moves the start-up screen. Pure: the
// screen keeps the state, this computes the next one.

import { EVENT_MAPPINGS, MODE_TEXTS, stepsFor, WELCOME_TEXTS, type StartupMode } from './steps';

export interface StartupProgress {
  mode: StartupMode;
  welcomeText: string;
  currentStepIndex: number;
  currentSubStepIndex: number;
  expandedSteps: ReadonlySet<string>;
  completedSubsteps: ReadonlySet<string>;
  failedSubsteps: Readonly<Record<string, string>>;
  preflightPaused: boolean;
  preflightErrors: readonly string[];
}

export const initialProgress: StartupProgress = {
  mode: 'fresh',
  welcomeText: WELCOME_TEXTS.initial,
  currentStepIndex: 0,
  currentSubStepIndex: 0,
  expandedSteps: new Set(),
  completedSubsteps: new Set(),
  failedSubsteps: {},
  preflightPaused: false,
  preflightErrors: [],
};

// Key and detail: split at the first ": " unless it opens the text.
export function splitStepText(text: string): { key: string; detail: string } {
  const at = text.indexOf(': ');
  if (at <= 0) return { key: text, detail: '' };
  return { key: text.slice(0, at), detail: text.slice(at + 2) };
}

export function applyStepText(progress: StartupProgress, text: string): StartupProgress {
  const { key, detail } = splitStepText(text);
  switch (key) {
    case MODE_TEXTS.fresh:
      return { ...progress, mode: 'fresh', welcomeText: WELCOME_TEXTS.fresh };
    case MODE_TEXTS.upgrade:
      return { ...progress, mode: 'upgrade', welcomeText: WELCOME_TEXTS.upgrade };
    case MODE_TEXTS.subsequent:
      return { ...progress, mode: 'subsequent', welcomeText: WELCOME_TEXTS.subsequent };
    case MODE_TEXTS.preflightPaused: {
      // The pause belongs to the system checks: a screen that learns of it
      // first (mounted during the pause) shows them as the current step.
      const at = stepsFor(progress.mode).findIndex((step) => step.id === 'preflight');
      const moved = at > progress.currentStepIndex ? applyStepText(progress, PREFLIGHT_STEP_TEXT) : progress;
      return { ...moved, preflightPaused: true };
    }
  }

  const mapping = EVENT_MAPPINGS.get(key);
  if (!mapping) return progress;
  const steps = stepsFor(progress.mode);
  const index = steps.findIndex((step) => step.id === mapping.step);
  if (index < 0) return progress;
  const step = steps[index]!;
  const hasSubsteps = (i: number) => (steps[i]?.substeps?.length ?? 0) > 0;
  // A step one of whose parts failed stays open as the start goes on: its
  // failure, with the reason, is what the user has to see.
  const hasFailedPart = (stepId: string, failures: Readonly<Record<string, string>>) =>
    [...EVENT_MAPPINGS.values()].some((m) => m.step === stepId && m.substep !== undefined && m.substep in failures);

  const expanded = new Set(progress.expandedSteps);
  let { currentStepIndex, currentSubStepIndex } = progress;
  if (index !== currentStepIndex) {
    const left = steps[currentStepIndex];
    if (
      index > currentStepIndex &&
      left &&
      hasSubsteps(currentStepIndex) &&
      !hasFailedPart(left.id, progress.failedSubsteps)
    ) {
      expanded.delete(left.id);
    }
    currentStepIndex = index;
    currentSubStepIndex = 0;
    if (hasSubsteps(index)) expanded.add(step.id);
  } else if (hasSubsteps(index)) {
    expanded.add(step.id);
  }

  let completed = progress.completedSubsteps;
  let failed = progress.failedSubsteps;
  let preflightErrors = progress.preflightErrors;
  if (mapping.substep) {
    const substep = mapping.substep;
    expanded.add(step.id);
    const position = step.substeps?.findIndex((s) => s.id === substep) ?? -1;
    if (position >= 0) currentSubStepIndex = position;
    if (mapping.status === 'passed' || mapping.status === 'complete') {
      completed = new Set(completed).add(substep);
      if (substep in failed) {
        const { [substep]: _cleared, ...rest } = failed;
        failed = rest;
      }
    } else if (mapping.status === 'failed' || mapping.error) {
      failed = { ...failed, [substep]: detail };
      if (step.id === 'preflight' && detail !== '') preflightErrors = [...preflightErrors, detail];
    }
  }

  if (mapping.status === 'complete' && index < steps.length - 1) {
    if (hasSubsteps(index) && !hasFailedPart(step.id, failed)) expanded.delete(step.id);
    currentStepIndex = index + 1;
    currentSubStepIndex = 0;
  }

  return {
    ...progress,
    currentStepIndex,
    currentSubStepIndex,
    expandedSteps: expanded,
    completedSubsteps: completed,
    failedSubsteps: failed,
    preflightErrors,
  };
}

// The step each mapped substep belongs to.
const EVENT_MAPPINGS_BY_SUBSTEP = new Map(
  [...EVENT_MAPPINGS.values()].flatMap((m) => (m.substep ? [[m.substep, m.step] as const] : [])),
);

// The text that opens the system checks.
const PREFLIGHT_STEP_TEXT = 'Running system checks';

// What the native side kept of a pause: the step texts the checks sent, or
// null once it no longer waits. They stand for every text of the checks this
// screen has seen, so a screen mounted in the middle of them shows each
// check, and each failure, once. An answer that comes after the pause ended
// here changes nothing.
export function applyKeptPause(progress: StartupProgress, texts: readonly string[] | null): StartupProgress {
  if (!progress.preflightPaused) return progress;
  if (texts === null) return acknowledgePreflight(progress);
  const isCheck = (id: string) => EVENT_MAPPINGS_BY_SUBSTEP.get(id) === 'preflight';
  const cleared: StartupProgress = {
    ...progress,
    completedSubsteps: new Set([...progress.completedSubsteps].filter((id) => !isCheck(id))),
    failedSubsteps: Object.fromEntries(Object.entries(progress.failedSubsteps).filter(([id]) => !isCheck(id))),
    preflightErrors: [],
  };
  return { ...texts.reduce(applyStepText, cleared), preflightPaused: true };
}

// "Continue Anyway" was accepted by the native side.
export function acknowledgePreflight(progress: StartupProgress): StartupProgress {
  return { ...progress, preflightPaused: false, preflightErrors: [] };
}
