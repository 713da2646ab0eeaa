import { useEffect, useRef } from 'react';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { useTeamSelection } from '../signIn';
import { TITLE_BASE, windowTitle } from './frameRules';

// Keeps the native window's title on the selected team; writes only changes.
export function useWindowTitle(): void {
  const { enabled, isLoading, selectedTeam } = useTeamSelection();
  const lastTitle = useRef(TITLE_BASE);
  const title = windowTitle(enabled, selectedTeam?.name ?? null);
  useEffect(() => {
    if (isLoading || title === lastTitle.current) return;
    lastTitle.current = title;
    ShellWrapper.setWindowTitle(title).catch((error: unknown) =>
      console.warn('Failed to set the window title:', error),
    );
  }, [isLoading, title]);
}
