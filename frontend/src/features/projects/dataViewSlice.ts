import { createSlice, type PayloadAction } from '@reduxjs/toolkit';

// Credential values typed into data views; kept in memory only.
export interface DataViewState {
  credentialValuesByDataViewId: Record<string, Record<string, string>>;
}

const initialState: DataViewState = { credentialValuesByDataViewId: {} };
const EMPTY: Record<string, string> = Object.freeze({}) as Record<string, string>;

const dataViewSlice = createSlice({
  name: 'dataView',
  initialState,
  reducers: {
    setCredentialValues(
      state,
      action: PayloadAction<{ dataViewId: string; credentialValues: Record<string, string> }>,
    ) {
      state.credentialValuesByDataViewId[action.payload.dataViewId] = { ...action.payload.credentialValues };
    },
    updateCredentialValue(state, action: PayloadAction<{ dataViewId: string; credentialName: string; value: string }>) {
      const { dataViewId, credentialName, value } = action.payload;
      state.credentialValuesByDataViewId[dataViewId] = {
        ...state.credentialValuesByDataViewId[dataViewId],
        [credentialName]: value,
      };
    },
    clearCredentialValues(state, action: PayloadAction<string>) {
      delete state.credentialValuesByDataViewId[action.payload];
    },
  },
});

export const { setCredentialValues, updateCredentialValue, clearCredentialValues } = dataViewSlice.actions;
export const dataViewReducer = dataViewSlice.reducer;
export const getCredentialValues = (state: { dataView: DataViewState }, dataViewId: string) =>
  state.dataView.credentialValuesByDataViewId[dataViewId] ?? EMPTY;
