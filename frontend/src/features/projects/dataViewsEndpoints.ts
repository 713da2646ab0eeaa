import { clearCredentialValues } from './dataViewSlice';
import { clearTyping } from './conversationSlice';
import { queryApi } from '../../app/queryApi';
import { conversationPath, dataViewCredentialGroup, dataViewPath, formOf } from './paths';

export interface ConversationMessage {
  id: string;
  conversation_id?: string;
  role: string;
  content: string;
  message_type?: string | null;
  created_at: string;
  tool_calls?: unknown[];
  [field: string]: unknown;
}

export interface DataViewRecord {
  id: string;
  conversation_id?: string;
  [field: string]: unknown;
}

type DataView = { dataViewId: string };
type Conversation = { conversationId: string };

const viewTag = (id: string) => ({ type: 'DataView', id }) as const;
const credentialsTag = (id: string) => ({ type: 'CredentialsList', id: dataViewCredentialGroup(id) }) as const;

export function byCreatedAt(messages: ConversationMessage[]): ConversationMessage[] {
  return messages.sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
}

export const dataViewsApi = queryApi.injectEndpoints({
  endpoints: (build) => ({
    listDataViews: build.query<DataViewRecord[], void>({
      query: () => ({ path: '/ai-studio/data-views' }),
      providesTags: ['DataViewsList'],
    }),
    createDataView: build.mutation<DataViewRecord, Record<string, unknown>>({
      query: (body) => ({ path: '/ai-studio/data-views', method: 'POST', body }),
      invalidatesTags: ['DataViewsList'],
    }),
    createDataViewFromDataModule: build.mutation<DataViewRecord, { project_id: string; [field: string]: unknown }>({
      query: (body) => ({ path: '/ai-studio/data-views/from-data-module', method: 'POST', body }),
      invalidatesTags: (_r, _e, { project_id }) => [
        'DataViewsList',
        { type: 'ProjectDataViews', id: project_id },
        { type: 'ComponentsList', id: project_id },
        { type: 'Component', id: `${project_id}/data` },
      ],
    }),
    getDataView: build.query<DataViewRecord, DataView>({
      query: ({ dataViewId }) => ({ path: dataViewPath(dataViewId) }),
      providesTags: (_r, _e, { dataViewId }) => [viewTag(dataViewId)],
    }),
    updateDataView: build.mutation<unknown, DataView & { updates: Record<string, unknown> }>({
      query: ({ dataViewId, updates }) => ({ path: dataViewPath(dataViewId), method: 'PUT', body: updates }),
      invalidatesTags: (_r, _e, { dataViewId }) => [viewTag(dataViewId), 'DataViewsList'],
    }),
    deleteDataView: build.mutation<unknown, DataView>({
      queryFn: async ({ dataViewId }, api, _options, baseQuery) => {
        api.dispatch(clearCredentialValues(dataViewId));
        return baseQuery({ path: dataViewPath(dataViewId), method: 'DELETE' }) as never;
      },
      invalidatesTags: (_r, _e, { dataViewId }) => [viewTag(dataViewId), 'DataViewsList', credentialsTag(dataViewId)],
    }),
    startDataViewPreview: build.mutation<unknown, DataView>({
      query: ({ dataViewId }) => ({ path: `${dataViewPath(dataViewId)}/preview`, method: 'POST' }),
      invalidatesTags: (_r, _e, { dataViewId }) => [{ type: 'DataViewPreviewStatus', id: dataViewId }],
    }),
    stopDataViewPreview: build.mutation<unknown, DataView>({
      query: ({ dataViewId }) => ({ path: `${dataViewPath(dataViewId)}/preview`, method: 'DELETE' }),
      invalidatesTags: (_r, _e, { dataViewId }) => [{ type: 'DataViewPreviewStatus', id: dataViewId }],
    }),
    restartDataViewPreview: build.mutation<unknown, DataView>({
      query: ({ dataViewId }) => ({ path: `${dataViewPath(dataViewId)}/preview/restart`, method: 'PUT' }),
      invalidatesTags: (_r, _e, { dataViewId }) => [{ type: 'DataViewPreviewStatus', id: dataViewId }],
    }),
    getDataViewPreviewStatus: build.query<unknown, DataView>({
      query: ({ dataViewId }) => ({ path: `${dataViewPath(dataViewId)}/preview` }),
      providesTags: (_r, _e, { dataViewId }) => [{ type: 'DataViewPreviewStatus', id: dataViewId }],
    }),
    getDataViewPreviewLogs: build.query<unknown, DataView>({
      query: ({ dataViewId }) => ({ path: `${dataViewPath(dataViewId)}/preview/logs` }),
      providesTags: (_r, _e, { dataViewId }) => [{ type: 'DataViewLogs', id: dataViewId }],
    }),
    executeDataViewArtifact: build.mutation<unknown, DataView & { artifactId: string; sendFeedback?: boolean }>({
      query: ({ dataViewId, artifactId, sendFeedback }) => ({
        path: `${dataViewPath(dataViewId)}/artifacts/${artifactId}/execute`,
        method: 'POST',
        body: { send_feedback: sendFeedback ?? false },
      }),
    }),
    uploadFileToDataView: build.mutation<unknown, DataView & { file: File; conversationId?: string | null }>({
      query: ({ dataViewId, file }) => ({
        path: `${dataViewPath(dataViewId)}/upload-file`,
        method: 'POST',
        body: formOf({ file }),
      }),
      invalidatesTags: (_r, _e, { dataViewId }) => [viewTag(dataViewId), 'ConversationMessages'],
      async onQueryStarted({ file, conversationId }, { dispatch, queryFulfilled }) {
        if (!conversationId) return;
        const id = `upload-${Date.now()}`;
        dispatch(
          dataViewsApi.util.updateQueryData('getConversationMessages', { conversationId }, (draft) => {
            if (draft.some((m) => m.id === id)) return;
            draft.push({
              id,
              role: 'user',
              content: 'Uploading file...',
              message_type: null,
              created_at: new Date().toISOString(),
              tool_calls: [],
              conversation_id: conversationId,
            });
          }),
        );
        try {
          await queryFulfilled;
        } catch {
          dispatch(
            dataViewsApi.util.updateQueryData('getConversationMessages', { conversationId }, (draft) => {
              const message = draft.find((m) => m.id === id);
              if (message) message.content = `❌ Failed to upload ${file.name}. Please try again.`;
            }),
          );
        }
      },
    }),
    resetDataViewConversation: build.mutation<unknown, DataView>({
      query: ({ dataViewId }) => ({ path: `${dataViewPath(dataViewId)}/reset-conversation`, method: 'POST' }),
      invalidatesTags: (_r, _e, { dataViewId }) => [
        viewTag(dataViewId),
        'ConversationMessages',
        'Conversations',
        credentialsTag(dataViewId),
      ],
      async onQueryStarted({ dataViewId }, { dispatch, queryFulfilled }) {
        const patch = dispatch(
          dataViewsApi.util.updateQueryData('getDataView', { dataViewId }, (draft) => {
            draft.conversation_id = '';
          }),
        );
        dispatch(clearCredentialValues(dataViewId));
        try {
          await queryFulfilled;
        } catch {
          patch.undo();
        }
      },
    }),
    sendMessage: build.mutation<unknown, Conversation & { request: { message: string; [field: string]: unknown } }>({
      query: ({ conversationId, request }) => ({
        path: `${conversationPath(conversationId)}/messages`,
        method: 'POST',
        body: request,
      }),
      invalidatesTags: (_r, _e, { conversationId }) => [{ type: 'ConversationMessages', id: conversationId }],
      // The message shows at once. A read of the messages that was on its way
      // (after a live event) was answered before the message was sent: its
      // answer no longer takes the message off the conversation.
      async onQueryStarted({ conversationId, request }, { dispatch, getState, queryFulfilled }) {
        const id = `user-${Date.now()}`;
        const arg = { conversationId };
        const cached = dataViewsApi.endpoints.getConversationMessages.select(arg)(getState() as never).data;
        if (cached && !cached.some((m) => m.id === id)) {
          const message = { id, role: 'user', content: request.message, created_at: new Date().toISOString() };
          dispatch(
            dataViewsApi.util.upsertQueryEntries(
              [{ endpointName: 'getConversationMessages', arg, value: [...cached, message] }],
              { ignoreEarlierFetches: true, keepRequestState: true },
            ),
          );
        }
        try {
          await queryFulfilled;
        } catch {
          dispatch(
            dataViewsApi.util.updateQueryData('getConversationMessages', arg, (draft) =>
              draft.filter((m) => m.id !== id),
            ),
          );
        }
      },
    }),
    getConversation: build.query<unknown, Conversation>({
      query: ({ conversationId }) => ({ path: conversationPath(conversationId) }),
      providesTags: (_r, _e, { conversationId }) => [{ type: 'Conversations', id: conversationId }],
    }),
    getConversationMessages: build.query<ConversationMessage[], Conversation>({
      query: ({ conversationId }) => ({ path: `${conversationPath(conversationId)}/messages` }),
      transformResponse: (messages: ConversationMessage[]) => (Array.isArray(messages) ? byCreatedAt(messages) : []),
      providesTags: (_r, _e, { conversationId }) => [{ type: 'ConversationMessages', id: conversationId }],
    }),
    respondToToolCall: build.mutation<unknown, Conversation & { toolCallId: string; request: Record<string, unknown> }>(
      {
        query: ({ conversationId, toolCallId, request }) => ({
          path: `${conversationPath(conversationId)}/tool-calls/${toolCallId}/respond`,
          method: 'POST',
          body: request,
        }),
        invalidatesTags: (_r, _e, { conversationId }) => [{ type: 'ConversationMessages', id: conversationId }],
      },
    ),
    getConversationArtifacts: build.query<unknown, Conversation>({
      query: ({ conversationId }) => ({ path: `${conversationPath(conversationId)}/artifacts` }),
      providesTags: (_r, _e, { conversationId }) => [{ type: 'Conversations', id: `${conversationId}/artifacts` }],
    }),
    cancelConversationTasks: build.mutation<unknown, Conversation>({
      query: ({ conversationId }) => ({ path: `${conversationPath(conversationId)}/tasks`, method: 'DELETE' }),
      async onQueryStarted({ conversationId }, { dispatch, queryFulfilled }) {
        await queryFulfilled.catch(() => undefined);
        dispatch(clearTyping(conversationId));
      },
    }),
    listCredentials: build.query<unknown, void>({
      query: () => ({ path: '/ai-studio/credentials' }),
      providesTags: ['CredentialsList'],
    }),
    getCredentialByKey: build.query<unknown, { key: string }>({
      query: ({ key }) => ({ path: `/ai-studio/credentials/${key}` }),
      providesTags: (_r, _e, { key }) => [{ type: 'CredentialsList', id: key }],
    }),
    createOrUpdateCredentials: build.mutation<unknown, Record<string, unknown>>({
      query: (body) => ({ path: '/ai-studio/credentials', method: 'POST', body }),
      invalidatesTags: ['CredentialsList'],
    }),
    getSuggestedProperties: build.mutation<unknown, Record<string, unknown>>({
      query: (body) => ({ path: '/ai-studio/credentials/suggestions', method: 'POST', body }),
    }),
  }),
});
