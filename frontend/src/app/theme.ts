import { useEffect, useState } from 'react';
import { useAppDispatch, useAppSelector } from './hooks';
import { getThemePreference, setColorScheme, type ColorScheme } from './themeSlice';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemScheme(): ColorScheme {
  if (typeof window === 'undefined' || !window.matchMedia) return 'light';
  return window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

// Keeps the resolved scheme in the store: the preference itself, or the
// operating system's scheme (followed live) for "system".
export function useResolvedColorScheme(): void {
  const dispatch = useAppDispatch();
  const preference = useAppSelector(getThemePreference);
  const [system, setSystem] = useState<ColorScheme>(systemScheme);
  useEffect(() => {
    if (typeof window === 'undefined' || !window.matchMedia) return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = (event: MediaQueryListEvent) => setSystem(event.matches ? 'dark' : 'light');
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);
  useEffect(() => {
    dispatch(setColorScheme(preference === 'system' ? system : preference));
  }, [dispatch, preference, system]);
}
