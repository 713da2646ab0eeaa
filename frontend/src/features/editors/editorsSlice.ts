import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { navigateTo } from '../../app/navigation';
import { readLocal, STORAGE_KEYS, writeLocal } from '../../clients/storage';

// The editors' own settings: the stored split of the editing area and the
// add-chart dialog, which closes on any navigation; and the presses of the
// component controls under way.

export type LayoutMode = 'horizontal' | 'vertical';

export interface EditorsState {
  layoutMode: LayoutMode;
  isAddChartModalOpen: boolean;
  // The presses under way, by control and component (see useComponentPress).
  pressing: string[];
}

function storedLayoutMode(): LayoutMode {
  const value = readLocal(STORAGE_KEYS.layoutMode, 'Failed to retrieve persisted layout mode:');
  return value === 'vertical' || value === 'horizontal' ? value : 'horizontal';
}

// The defaults, with the stored preference read at this moment.
export function defaultEditorsState(): EditorsState {
  return { layoutMode: storedLayoutMode(), isAddChartModalOpen: false, pressing: [] };
}

const editorsSlice = createSlice({
  name: 'editors',
  initialState: defaultEditorsState,
  reducers: {
    setLayoutMode(state, action: PayloadAction<LayoutMode>) {
      state.layoutMode = action.payload;
      writeLocal(STORAGE_KEYS.layoutMode, action.payload, 'Failed to persist layout mode:');
    },
    setIsAddChartModalOpen(state, action: PayloadAction<boolean>) {
      state.isAddChartModalOpen = action.payload;
    },
    toggleAddChartModal(state) {
      state.isAddChartModalOpen = !state.isAddChartModalOpen;
    },
    pressStarted(state, action: PayloadAction<string>) {
      if (!state.pressing.includes(action.payload)) state.pressing.push(action.payload);
    },
    pressEnded(state, action: PayloadAction<string>) {
      state.pressing = state.pressing.filter((key) => key !== action.payload);
    },
  },
  extraReducers: (builder) => {
    builder.addCase(navigateTo, (state) => {
      state.isAddChartModalOpen = false;
    });
  },
});

export const { setLayoutMode, setIsAddChartModalOpen, toggleAddChartModal, pressStarted, pressEnded } =
  editorsSlice.actions;
export const editorsReducer = editorsSlice.reducer;

type EditorsRoot = { editors: EditorsState };
export const getLayoutMode = (s: EditorsRoot) => s.editors.layoutMode;
export const getIsAddChartModalOpen = (s: EditorsRoot) => s.editors.isAddChartModalOpen;
export const isPressing = (s: EditorsRoot, key: string) => s.editors.pressing.includes(key);
