import { useEffect, useState } from 'react';
import { useAppDispatch, useAppSelector } from './hooks';
import {
  followSystemScheme,
  getThemePreference,
  resolveScheme,
  setColorScheme,
  systemScheme,
  type ColorScheme,
} from './themeSlice';

// Keeps the resolved scheme in the store: the preference itself, or the
// operating system's scheme (followed live) for "system".
export function useResolvedColorScheme(): void {
  const dispatch = useAppDispatch();
  const preference = useAppSelector(getThemePreference);
  const [system, setSystem] = useState<ColorScheme>(systemScheme);
  useEffect(() => followSystemScheme(setSystem), []);
  useEffect(() => {
    dispatch(setColorScheme(resolveScheme(preference, system)));
  }, [dispatch, preference, system]);
}
