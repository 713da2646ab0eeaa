import type { ReactNode } from 'react';

// Places for the app preview's reload signal and for the preview element
// that exports read; until those exist they hand their children through.
export function PreviewReloadProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function PreviewElementProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
