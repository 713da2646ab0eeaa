// The preview frames mounted now, by project, so that a feature other than
// the one showing the preview (the PDF export) can reach the live app. One
// registry per provider; the provider sits around all pages.

import { createContext, useContext, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { PreviewFrameHandle } from './captures';

export interface PreviewFrameRegistry {
  register(handle: PreviewFrameHandle): () => void;
  get(projectId: string): PreviewFrameHandle | null;
  subscribe(listener: () => void): () => void;
}

export function createPreviewFrameRegistry(): PreviewFrameRegistry {
  const frames = new Map<string, PreviewFrameHandle>();
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((listener) => listener());
  return {
    register(handle) {
      frames.set(handle.projectId, handle);
      changed();
      return () => {
        // A newer frame of the same project may have taken the place.
        if (frames.get(handle.projectId) !== handle) return;
        frames.delete(handle.projectId);
        changed();
      };
    },
    get: (projectId) => frames.get(projectId) ?? null,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const RegistryContext = createContext<PreviewFrameRegistry | null>(null);

export function PreviewFramesProvider({ children }: { children: ReactNode }) {
  const [registry] = useState(createPreviewFrameRegistry);
  return <RegistryContext.Provider value={registry}>{children}</RegistryContext.Provider>;
}

export function usePreviewFrameRegistry(): PreviewFrameRegistry | null {
  return useContext(RegistryContext);
}

// The project's mounted preview frame, or null while none is rendered; the
// caller re-renders when that changes.
export function usePreviewFrame(projectId: string | null): PreviewFrameHandle | null {
  const registry = useContext(RegistryContext);
  return useSyncExternalStore(
    (listener) => registry?.subscribe(listener) ?? (() => {}),
    () => (registry && projectId ? registry.get(projectId) : null),
  );
}
