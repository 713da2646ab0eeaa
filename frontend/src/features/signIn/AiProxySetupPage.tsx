// After a hosting-platform sign-in: the address of the platform's AI proxy,
// tested before it is kept.

import '../../ui/toolkitStyles';
import { Button, Card, Flex, Heading, Text, TextField } from '@radix-ui/themes';
import { useEffect, useRef, useState } from 'react';
import { DataApiClient } from '../../clients/dataApiClient';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { selectIdentity } from '../../app/identity';
import { errorMessage } from '../../errors';
import { settingsApi } from './settingsEndpoints';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { setRequiresAiProviderSetup, setTessalBastionUrls } from './authSlice';
import { AI_PROXY_SUFFIX, checkAiProxyUrl, EXAMPLE_AI_PROXY } from './addresses';
import { Logo, SignInLayout } from './SignInLayout';

export const COMPLETE_AFTER_MS = 3000;

interface TestAnswer {
  success?: boolean;
  message?: string;
}

export default function AiProxySetupPage({ completeAfterMs = COMPLETE_AFTER_MS }: { completeAfterMs?: number }) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const serverAddress = useAppSelector((s) => s.auth.tessalBastionUrl);
  const settings = settingsApi.endpoints.getStudioSettings.useQueryState();
  const [updateSettings] = settingsApi.useUpdateStudioSettingsMutation();
  const prefill = settings.data?.custom_ai_provider_url || (serverAddress ? `${serverAddress}${AI_PROXY_SUFFIX}` : '');
  const [url, setUrl] = useState(prefill);
  const [error, setError] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  const [succeeded, setSucceeded] = useState(false);
  const edited = useRef(false);

  useEffect(() => {
    if (!edited.current && prefill) setUrl(prefill);
  }, [prefill]);

  const submit = async () => {
    if (testing || succeeded) return;
    const checked = checkAiProxyUrl(url);
    if (checked.error !== undefined) {
      setError(checked.error);
      return;
    }
    setTesting(true);
    setError(null);
    // The set-up belongs to the sign-in that asked for it: once another
    // sign-in (or a sign-out) has begun, its answer keeps nothing, neither
    // in the session nor in the stored settings the next user starts with.
    const turn = store.getState().auth.turn;
    const stillThisSession = () => store.getState().auth.turn === turn;
    try {
      const result = await DataApiClient.request<TestAnswer>('/ai-studio/settings/test-ai-provider', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...buildIdentityHeaders(selectIdentity(store.getState())) },
        body: JSON.stringify({ ai_provider_url: checked.url }),
      });
      if (!stillThisSession()) return;
      const answer = DataApiClient.unwrap(result);
      if (!answer?.success) {
        setError(`Connection test failed: ${answer?.message ?? ''}`);
        return;
      }
      setSucceeded(true);
      const current = store.getState().auth.tessalBastionUrl;
      dispatch(setTessalBastionUrls({ tessalBastionUrl: current, aiProviderUrl: checked.url }));
      await updateSettings({ tb_client_url: current ?? '', custom_ai_provider_url: checked.url }).unwrap();
      setTimeout(() => {
        if (!stillThisSession()) return;
        try {
          dispatch(setRequiresAiProviderSetup(false));
        } catch (failure) {
          console.error('Error clearing AI proxy setup flag:', failure);
        }
      }, completeAfterMs);
    } catch (failure) {
      console.error('Error during AI proxy setup:', failure);
      setSucceeded(false);
      const text =
        typeof failure === 'object' && failure !== null && 'data' in failure
          ? String(failure.data)
          : errorMessage(failure);
      setError(`Failed to complete AI proxy setup. Please try again. ${text}`);
    } finally {
      setTesting(false);
    }
  };

  const label = testing ? 'Testing Connection...' : succeeded ? 'Completing Setup...' : 'Test & Complete Setup';
  return (
    <SignInLayout testId="ai-proxy-setup-page">
      <Flex direction="column" align="center" gap="5">
        <Flex align="center" gap="3">
          <Logo />
          <Heading size="6">AI Proxy Setup</Heading>
        </Flex>
        <Card size="4" className="login-card">
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void submit();
            }}
          >
            <Flex direction="column" gap="3">
              <Heading size="4">AI Proxy Setup</Heading>
              <Text size="2" color="gray">
                Now please enter your AI proxy URL. This is typically your Tessal Bastion URL followed by
                /velmorastudioaiproxy.
              </Text>
              <Text as="label" size="2" weight="medium" htmlFor="ai-proxy-url">
                Your AI Proxy URL
              </Text>
              <TextField.Root
                id="ai-proxy-url"
                size="3"
                placeholder={EXAMPLE_AI_PROXY}
                value={url}
                onChange={(event) => {
                  edited.current = true;
                  setUrl(event.target.value);
                  setError(null);
                  setSucceeded(false);
                }}
              />
              {error ? (
                <Text size="2" color="red" role="alert">
                  {error}
                </Text>
              ) : null}
              {succeeded ? (
                <Text size="2" color="green">
                  ✅ AI Test Successful
                </Text>
              ) : null}
              <Button size="3" type="submit" disabled={testing || succeeded || url.trim() === ''}>
                {label}
              </Button>
              {testing ? (
                <Text size="2" color="gray" role="status">
                  {succeeded ? 'Completing setup...' : 'Testing AI proxy connection...'}
                </Text>
              ) : null}
            </Flex>
          </form>
        </Card>
      </Flex>
    </SignInLayout>
  );
}
