// The start-up steps the screen shows and how each step text of the native
// side maps onto them.

export type StartupMode = 'fresh' | 'upgrade' | 'subsequent';

export interface Substep {
  id: string;
  title: string;
}

export interface Step {
  id: string;
  title: string;
  description?: string;
  substeps?: Substep[];
}

export const FULL_STEPS: readonly Step[] = [
  { id: 'updates', title: 'Checking for updates' },
  { id: 'env-init', title: 'Initializing environment' },
  {
    id: 'python-setup',
    title: 'Setting up Python runtime',
    description: 'First-time setup',
    substeps: [
      { id: 'python-extract', title: 'Extracting Python runtime' },
      { id: 'python-ready', title: 'Python runtime ready' },
    ],
  },
  {
    id: 'preflight',
    title: 'Running system checks',
    substeps: [
      { id: 'preflight-network', title: 'Network connectivity' },
      { id: 'preflight-disk', title: 'Disk space' },
      { id: 'preflight-os', title: 'OS compatibility' },
      { id: 'preflight-python', title: 'Python binary' },
      { id: 'preflight-uv', title: 'UV binary' },
      { id: 'preflight-openssl', title: 'OpenSSL support' },
    ],
  },
  {
    id: 'backend-init',
    title: 'Initializing backend',
    substeps: [
      { id: 'backend-download', title: 'Downloading dependencies' },
      { id: 'backend-install', title: 'Installing dependencies' },
      { id: 'backend-server', title: 'Starting server' },
      { id: 'backend-migrations', title: 'Running migrations' },
    ],
  },
  { id: 'finalizing', title: 'Finalizing startup' },
];

export const SHORT_STEPS: readonly Step[] = [
  { id: 'updates', title: 'Checking for updates' },
  { id: 'env-init', title: 'Initializing environment' },
  { id: 'python-setup', title: 'Verifying Python runtime' },
  { id: 'preflight', title: 'Running system checks' },
  { id: 'backend-init', title: 'Starting backend' },
  { id: 'finalizing', title: 'Finalizing startup' },
];

export function stepsFor(mode: StartupMode): readonly Step[] {
  return mode === 'subsequent' ? SHORT_STEPS : FULL_STEPS;
}

export type StepStatus = 'passed' | 'complete' | 'failed';

export interface StepMapping {
  step: string;
  substep?: string;
  status?: StepStatus;
  error?: true;
}

// The six system checks: substep and its started, passed and failed texts.
const CHECKS: [string, string, string, string][] = [
  [
    'preflight-network',
    'Checking network connectivity',
    'Network connectivity check passed',
    'Network connectivity check failed',
  ],
  ['preflight-disk', 'Checking disk space', 'Disk space check passed', 'Disk space check failed'],
  ['preflight-os', 'Checking OS compatibility', 'OS compatibility check passed', 'OS compatibility check failed'],
  ['preflight-python', 'Checking Python binary', 'Python binary check passed', 'Python binary check failed'],
  ['preflight-uv', 'Checking UV binary', 'UV binary check passed', 'UV binary check failed'],
  ['preflight-openssl', 'Checking OpenSSL support', 'OpenSSL support check passed', 'OpenSSL support check failed'],
];

// In table order: the first text of a step and substep titles its extra
// failure row.
export const EVENT_MAPPINGS: ReadonlyMap<string, StepMapping> = new Map<string, StepMapping>([
  ['Checking for updates', { step: 'updates' }],
  ['Downloading update', { step: 'updates' }],
  ['Update installed. Restarting.', { step: 'updates' }],
  ['Starting environment manager', { step: 'env-init' }],
  ['Initializing services', { step: 'env-init' }],
  ['Ensuring Python runtime', { step: 'python-setup' }],
  ['Extracting Python runtime', { step: 'python-setup', substep: 'python-extract' }],
  ['Python runtime ready', { step: 'python-setup', substep: 'python-ready' }],
  ['Python install failed', { step: 'python-setup', substep: 'python-failed', error: true }],
  ['Running system checks', { step: 'preflight' }],
  ...CHECKS.flatMap(([substep, started, passed, failed]): [string, StepMapping][] => [
    [started, { step: 'preflight', substep }],
    [passed, { step: 'preflight', substep, status: 'passed' }],
    [failed, { step: 'preflight', substep, status: 'failed', error: true }],
  ]),
  ['System checks complete', { step: 'preflight', status: 'complete' }],
  ['System checks failed', { step: 'preflight', status: 'failed', error: true }],
  ['Starting backend', { step: 'backend-init' }],
  ['Installing dependencies', { step: 'backend-init', substep: 'backend-install' }],
  ['Downloading dependencies', { step: 'backend-init', substep: 'backend-download' }],
  ['Starting backend server', { step: 'backend-init', substep: 'backend-server' }],
  ['Running database migrations', { step: 'backend-init', substep: 'backend-migrations' }],
  ['Migrations complete', { step: 'backend-init', substep: 'backend-migrations', status: 'complete' }],
  ['Connecting to services', { step: 'finalizing' }],
  ['Finalizing startup', { step: 'finalizing' }],
  ['Backend ready', { step: 'finalizing', status: 'complete' }],
]);

export const MODE_TEXTS = {
  fresh: 'Fresh install',
  upgrade: 'Upgrade startup',
  subsequent: 'Subsequent startup',
  preflightPaused: 'Preflight checks failed',
} as const;

export const WELCOME_TEXTS = {
  initial:
    "Welcome to Velmora Studio! We are setting up your AI environment for you. This can take a few minutes but you don't need to do anything. Sit back, relax, and start dreaming about what data you want to analyze!",
  fresh:
    "We are setting up your AI environment. This can take a few minutes but you don't need to do anything. Sit back, relax, and start dreaming about what data you want to analyze!",
  upgrade:
    "We're upgrading Velmora Studio with the latest features! This may take a few minutes as we update all the tools we use behind the scenes for you.",
  subsequent:
    "We're validating that everything Velmora Studio needs is running and up to date. It should take under a minute to get you back to your projects.",
} as const;

// The title of a failure row for a substep that its step does not list.
export function unlistedSubstepTitle(stepId: string, substepId: string): string {
  for (const [text, mapping] of EVENT_MAPPINGS) {
    if (mapping.step === stepId && mapping.substep === substepId) return text;
  }
  return substepId;
}
