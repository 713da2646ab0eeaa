import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { getUser } from '../signIn';

// A message whose send failed while its conversation was not shown: what
// the user typed (null for a message not sent from the box) and why it
// failed, told back on the conversation. Only to the user who sent it: a
// send that fails after its user signed out is no one else's to read.
export interface FailedSend {
  text: string | null;
  error: string;
  userId: string | null;
}

export interface ConversationState {
  typingStatus: Record<string, { isTyping: true; action: string | null }>;
  selectedArtifacts: Record<string, string>;
  failedSends: Record<string, FailedSend>;
}

const initialState: ConversationState = { typingStatus: {}, selectedArtifacts: {}, failedSends: {} };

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
    sendFailedAway(state, action: PayloadAction<{ conversationId: string } & FailedSend>) {
      const { conversationId, text, error, userId } = action.payload;
      state.failedSends[conversationId] = { text, error, userId };
    },
    failedSendTold(state, action: PayloadAction<string>) {
      delete state.failedSends[action.payload];
    },
  },
});

export const { setTyping, clearTyping, setSelectedArtifact, clearSelectedArtifact, sendFailedAway, failedSendTold } =
  conversationSlice.actions;
export const conversationReducer = conversationSlice.reducer;
export const getSelectedArtifact = (state: { conversation: ConversationState }, conversationId: string) =>
  state.conversation.selectedArtifacts[conversationId] ?? null;
export const getFailedSend = (
  state: { conversation: ConversationState } & Parameters<typeof getUser>[0],
  conversationId: string,
) => {
  const failed = state.conversation.failedSends[conversationId];
  return failed !== undefined && failed.userId === (getUser(state)?.id ?? null) ? failed : null;
};
