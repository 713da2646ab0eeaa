// A signed-in store over the memory service, and a page rendered in it.

import { Theme } from '@radix-ui/themes';
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { Provider } from 'react-redux';
import { DataApiClient } from '../src/clients/dataApiClient';
import { createInitialState, createStore, type AppStore, type RootState } from '../src/store';
import type { AuthMethod, UserProfile } from '../src/store/slices/auth';
import { memoryCorvane } from './fakes/memoryCorvane';

export function signedInStore(method: AuthMethod = 'TESSAL_BASTION'): AppStore {
  const initial = createInitialState();
  const state: RootState = {
    ...initial,
    app: { ...initial.app, initialization: { status: 'success', error: null } },
    auth: {
      ...initial.auth,
      status: 'authenticated',
      authMethod: method,
      user: { id: 'u1', email: 'u1@example.org', firstName: 'Ada', lastName: null } as UserProfile,
      tokenExpiresAt: Date.now() + 3_600_000,
    },
  };
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  return createStore(state, { corvane: memoryCorvane().client, WebSocket: class {} as unknown as typeof WebSocket });
}

export function renderInStore(store: AppStore, page: ReactElement) {
  return render(
    <Provider store={store}>
      <Theme>{page}</Theme>
    </Provider>,
  );
}
