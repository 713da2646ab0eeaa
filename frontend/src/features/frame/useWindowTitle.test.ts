import { renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { useWindowTitle } from './useWindowTitle';

interface Selection {
  enabled: boolean;
  isLoading: boolean;
  selectedTeam: { name: string } | null;
}
let selection: Selection;
vi.mock('../signIn/teams', () => ({ useTeamSelection: () => selection }));

const state = (enabled: boolean, isLoading: boolean, team: string | null): Selection => ({
  enabled,
  isLoading,
  selectedTeam: team === null ? null : { name: team },
});

beforeEach(() => {
  selection = state(false, true, null);
});

describe('useWindowTitle', () => {
  it.each([
    ['loading, then no teams: the native title stays', [state(true, true, 'A'), state(false, false, null)], []],
    [
      'a team, another, then none',
      [state(true, true, null), state(true, false, 'A'), state(true, false, 'B'), state(false, false, 'B')],
      ['Velmora Studio - A', 'Velmora Studio - B', 'Velmora Studio'],
    ],
    [
      'the same team again writes once',
      [state(true, false, 'A'), state(true, true, 'B'), state(true, false, 'A')],
      ['Velmora Studio - A'],
    ],
    ['teams on without a selected team', [state(true, false, null)], []],
  ])('%s', (_name, states, titles) => {
    const set = vi.spyOn(ShellWrapper, 'setWindowTitle').mockResolvedValue();
    selection = states[0]!;
    const { rerender } = renderHook(() => useWindowTitle());
    for (const next of states.slice(1)) {
      selection = next;
      rerender();
    }
    expect(set.mock.calls.map(([title]) => title)).toEqual(titles);
  });
});
