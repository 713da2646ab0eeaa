import { createSlice, type PayloadAction } from '@reduxjs/toolkit';

// Whether the reference panel is open.
export interface ReferenceState {
  isDocsPanelOpen: boolean;
}

const referenceSlice = createSlice({
  name: 'reference',
  initialState: { isDocsPanelOpen: false } as ReferenceState,
  reducers: {
    setIsDocsPanelOpen(state, action: PayloadAction<boolean>) {
      state.isDocsPanelOpen = action.payload;
    },
    toggleDocsPanel(state) {
      state.isDocsPanelOpen = !state.isDocsPanelOpen;
    },
  },
});

export const { setIsDocsPanelOpen, toggleDocsPanel } = referenceSlice.actions;
export const referenceReducer = referenceSlice.reducer;
export const getIsDocsPanelOpen = (s: { reference: ReferenceState }) => s.reference.isDocsPanelOpen;
