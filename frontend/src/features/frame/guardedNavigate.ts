import { useCallback } from 'react';
import { useAppDispatch, useAppStore } from '../../app/hooks';
import { navigateTo } from '../../app/navigation';
import { setPendingNavigation } from './frameSlice';

// Navigates unless an earlier component version is being viewed; then the
// target is kept for the component page to confirm, and the answer is false.
export function useGuardedNavigate() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  return useCallback(
    (target: string, { componentKey }: { componentKey?: string | null } = {}): boolean => {
      if (store.getState().frame.isViewingPreviousVersion) {
        const [app = '', ...path] = target.split('/');
        dispatch(setPendingNavigation({ app, path, componentKey: componentKey ?? null }));
        return false;
      }
      dispatch(navigateTo(target));
      return true;
    },
    [dispatch, store],
  );
}
