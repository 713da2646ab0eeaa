import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  applyStepText,
  acknowledgePreflight,
  initialProgress,
  splitStepText,
  type StartupProgress,
} from './stepReducer';
import { EVENT_MAPPINGS, MODE_TEXTS, WELCOME_TEXTS } from './steps';

const run = (texts: string[], from: StartupProgress = initialProgress) => texts.reduce(applyStepText, from);

// A readable view of the parts a case checks.
const view = (p: StartupProgress) => ({
  mode: p.mode,
  step: p.currentStepIndex,
  sub: p.currentSubStepIndex,
  expanded: [...p.expandedSteps].sort(),
  completed: [...p.completedSubsteps].sort(),
  failed: p.failedSubsteps,
  paused: p.preflightPaused,
  errors: p.preflightErrors,
});

describe('the step texts', () => {
  it('are, with the mode texts, exactly the native start-up step labels', () => {
    const source = readFileSync(resolve(__dirname, '../../../../desktop/src/startup/startup_step.cpp'), 'utf8');
    const table = source.slice(source.indexOf('kLabels'), source.indexOf('};', source.indexOf('kLabels')));
    const native = [...table.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
    const ours = [...EVENT_MAPPINGS.keys(), ...Object.values(MODE_TEXTS)];
    expect(native).toHaveLength(43);
    expect(ours).toHaveLength(43);
    expect(new Set(ours)).toEqual(new Set(native));
  });
});

describe('splitStepText', () => {
  it.each([
    ['Disk space check failed: 12.5 GB available', 'Disk space check failed', '12.5 GB available'],
    ['a: b: c', 'a', 'b: c'],
    [': Disk space check failed', ': Disk space check failed', ''],
    ['Backend ready', 'Backend ready', ''],
    ['Odd:no blank', 'Odd:no blank', ''],
  ])('%j -> key %j, detail %j', (text, key, detail) => {
    expect(splitStepText(text)).toEqual({ key, detail });
  });
});

describe('applyStepText', () => {
  const cases: { name: string; texts: string[]; expected: Partial<ReturnType<typeof view>> }[] = [
    {
      name: 'an unknown text changes nothing',
      texts: ['Reticulating splines'],
      expected: { step: 0, sub: 0, expanded: [] },
    },
    {
      name: 'a step text moves forward and expands a step with substeps',
      texts: ['Extracting Python runtime'],
      expected: { step: 2, sub: 0, expanded: ['python-setup'] },
    },
    {
      name: 'a substep text selects its position',
      texts: ['Ensuring Python runtime', 'Python runtime ready'],
      expected: { step: 2, sub: 1, expanded: ['python-setup'] },
    },
    {
      name: 'moving forward collapses the step left behind',
      texts: ['Extracting Python runtime', 'Running system checks'],
      expected: { step: 3, sub: 0, expanded: ['preflight'] },
    },
    {
      // Its failure stays on screen, with its reason, as the start goes on.
      name: 'moving forward keeps open a step left behind with a failed part',
      texts: ['Ensuring Python runtime', 'Python install failed: archive truncated', 'Running system checks'],
      expected: { step: 3, expanded: ['preflight', 'python-setup'], failed: { 'python-failed': 'archive truncated' } },
    },
    {
      name: 'moving backward collapses nothing',
      texts: ['Running system checks', 'Extracting Python runtime'],
      expected: { step: 2, sub: 0, expanded: ['preflight', 'python-setup'] },
    },
    {
      name: 'a failed check keeps its detail; a later pass clears it but not the warning',
      texts: ['Disk space check failed: 12.5 GB available', 'Disk space check passed'],
      expected: { step: 3, sub: 1, completed: ['preflight-disk'], failed: {}, errors: ['12.5 GB available'] },
    },
    {
      name: 'a failed check without detail is marked but adds no warning',
      texts: ['Checking UV binary', 'UV binary check failed'],
      expected: { step: 3, sub: 4, failed: { 'preflight-uv': '' }, errors: [] },
    },
    {
      name: '"System checks complete" advances past the checks and collapses them',
      texts: ['Network connectivity check passed', 'System checks complete'],
      expected: { step: 4, sub: 0, expanded: [], completed: ['preflight-network'] },
    },
    {
      name: '"System checks failed" only moves to the checks',
      texts: ['System checks failed: 2 checks failed'],
      expected: { step: 3, failed: {}, errors: [] },
    },
    {
      name: '"Migrations complete" completes its substep and advances to the last step',
      texts: ['Running database migrations', 'Migrations complete'],
      expected: { step: 5, sub: 0, expanded: [], completed: ['backend-migrations'] },
    },
    {
      name: '"Backend ready" on the last step advances nothing',
      texts: ['Finalizing startup', 'Backend ready'],
      expected: { step: 5 },
    },
    {
      name: 'a Python install failure is kept under its unlisted substep',
      texts: ['Python install failed: archive missing'],
      expected: { step: 2, failed: { 'python-failed': 'archive missing' }, errors: [] },
    },
    {
      name: '"Preflight checks failed" pauses',
      texts: ['OS compatibility check failed: macOS 10.12', 'Preflight checks failed'],
      expected: { paused: true, errors: ['macOS 10.12'] },
    },
    {
      name: 'a text that opens with ": " is looked up whole and ignored',
      texts: [': Starting backend'],
      expected: { step: 0 },
    },
    {
      name: 'in the short list substep texts move the step, failures are recorded, nothing expands',
      texts: [MODE_TEXTS.subsequent, 'Checking disk space', 'Disk space check failed: 1 GB available'],
      expected: {
        mode: 'subsequent',
        step: 3,
        sub: 0,
        failed: { 'preflight-disk': '1 GB available' },
        errors: ['1 GB available'],
      },
    },
    {
      name: 'a mode text after step texts keeps the position',
      texts: ['Starting backend', MODE_TEXTS.subsequent],
      expected: { mode: 'subsequent', step: 4 },
    },
  ];

  it.each(cases)('$name', ({ texts, expected }) => {
    expect(view(run(texts))).toMatchObject(expected);
  });

  it('sets the welcome text of each mode, and keeps the first one before any', () => {
    expect(initialProgress.welcomeText).toBe(WELCOME_TEXTS.initial);
    expect(run([MODE_TEXTS.upgrade]).welcomeText).toBe(WELCOME_TEXTS.upgrade);
    expect(run([MODE_TEXTS.upgrade, MODE_TEXTS.fresh]).welcomeText).toBe(WELCOME_TEXTS.fresh);
  });

  it('acknowledging clears the pause and the collected warnings only', () => {
    const paused = run(['Disk space check failed: low', 'Preflight checks failed']);
    expect(view(acknowledgePreflight(paused))).toMatchObject({
      paused: false,
      errors: [],
      failed: { 'preflight-disk': 'low' },
    });
  });

  it('leaves the state it was given untouched', () => {
    const before = run(['Extracting Python runtime']);
    const snapshot = view(before);
    run(['Running system checks', 'Disk space check failed: x'], before);
    expect(view(before)).toEqual(snapshot);
  });
});
