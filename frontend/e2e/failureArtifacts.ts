// Tells the harness which test runs, for the artifacts of a failed one.

import { afterEach, beforeEach } from 'vitest';
import { setRunningTest } from './harness';

beforeEach(({ task }) => setRunningTest(task));
afterEach(() => setRunningTest(undefined));
