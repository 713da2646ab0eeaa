// A component loaded in its own chunk on first use, whose loading can also
// be started, and awaited, ahead of it: the same promise either way.

import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

export type LazyChunk<T extends ComponentType<any>> = LazyExoticComponent<T> & {
  load: () => Promise<{ default: T }>;
};

export function lazyChunk<T extends ComponentType<any>>(load: () => Promise<{ default: T }>): LazyChunk<T> {
  let loading: Promise<{ default: T }> | undefined;
  const loadOnce = () => (loading ??= load());
  return Object.assign(lazy(loadOnce), { load: loadOnce });
}
