import { createSlice, type PayloadAction } from '@reduxjs/toolkit';

export interface ConversationState {
  typingStatus: Record<string, { isTyping: true; action: string | null }>;
  selectedArtifacts: Record<string, string>;
}

const initialState: ConversationState = { typingStatus: {}, selectedArtifacts: {} };

const conversationSlice = createSlice({
  name: 'conversation',
  initialState,
  reducers: {
    setTyping(state, action: PayloadAction<{ conversationId: string; isTyping: boolean; action?: string | null }>) {
      const { conversationId, isTyping } = action.payload;
      if (isTyping) state.typingStatus[conversationId] = { isTyping: true, action: action.payload.action ?? null };
      else delete state.typingStatus[conversationId];
    },
    clearTyping(state, action: PayloadAction<string>) {
      delete state.typingStatus[action.payload];
    },
    setSelectedArtifact(state, action: PayloadAction<{ conversationId: string; artifactId: string }>) {
      state.selectedArtifacts[action.payload.conversationId] = action.payload.artifactId;
    },
    clearSelectedArtifact(state, action: PayloadAction<string>) {
      delete state.selectedArtifacts[action.payload];
    },
  },
});

export const { setTyping, clearTyping, setSelectedArtifact, clearSelectedArtifact } = conversationSlice.actions;
export const conversationReducer = conversationSlice.reducer;
export const getSelectedArtifact = (state: { conversation: ConversationState }, conversationId: string) =>
  state.conversation.selectedArtifacts[conversationId] ?? null;
