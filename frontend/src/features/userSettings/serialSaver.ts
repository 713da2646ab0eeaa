// Saves of one setting, one at a time and in the order they were asked for,
// so that an older save can never land after a newer one. A scheduled save
// runs after a quiet spell; a flush runs it at once and waits for every save
// asked for so far.

export const SAVE_DELAY_MS = 2000;

export type SaveTask = () => Promise<void>;

export interface SerialSaver {
  // Runs after every save asked for before it; settles with the task.
  run(task: SaveTask): Promise<void>;
  // Replaces the scheduled save and restarts its wait.
  schedule(task: SaveTask): void;
  // Runs the scheduled save now and waits for all saves; rejects when the
  // save it ran failed.
  flush(): Promise<void>;
  // Whether a save waits for its quiet spell.
  hasScheduled(): boolean;
}

export function createSerialSaver(delayMs = SAVE_DELAY_MS): SerialSaver {
  let tail: Promise<void> = Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let scheduled: SaveTask | null = null;

  const run = (task: SaveTask): Promise<void> => {
    const result = tail.then(task);
    tail = result.catch(() => undefined);
    return result;
  };

  const takeScheduled = (): Promise<void> | null => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const task = scheduled;
    scheduled = null;
    return task ? run(task) : null;
  };

  return {
    run,
    schedule(task) {
      scheduled = task;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => void takeScheduled()?.catch(() => undefined), delayMs);
    },
    async flush() {
      const ran = takeScheduled();
      const everything = tail;
      if (ran) await ran;
      await everything;
    },
    hasScheduled: () => scheduled !== null,
  };
}
