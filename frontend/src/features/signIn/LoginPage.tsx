// The sign-in page: the cloud sign-in in the user's browser, or the hosting
// platform's device sign-in after the user named the server.

import '../../ui/toolkitStyles';
import { Box, Button, Card, Code, Flex, Heading, IconButton, Link, Text, TextField, Tooltip } from '@radix-ui/themes';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { track } from '../../clients/analytics';
import { openLink } from '../../ui/openExternal';
import { settingsApi } from './settingsEndpoints';
import { signInWithWorkOS } from './cloudSignIn';
import { signInWithKeycloak } from './platformSignIn';
import { deleteStoredTokensAgain } from './signOut';
import { isNetworkFailure } from '../../clients/networkFailure';
import { useOnePress } from '../../ui/useOnePress';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import {
  getAuthError,
  getAuthStatus,
  getDeviceSignIn,
  getTokensLeft,
  leaveSignIn,
  setTessalBastionUrls,
  type AuthStatus,
} from './authSlice';
import { checkServerAddress, EXAMPLE_SERVER } from './addresses';
import { Logo, SignInLayout } from './SignInLayout';

const STATUS_LINES: Partial<Record<AuthStatus, string>> = {
  loading: 'Connecting...',
  'awaiting-user': 'Please complete the login process in your browser',
  polling: 'Waiting for authentication',
};

const isBusy = (status: AuthStatus) => status in STATUS_LINES;

function StatusLine({ status }: { status: AuthStatus }) {
  const line = STATUS_LINES[status];
  if (!line) return null;
  return (
    <Text size="2" color="gray" role="status" className="login-status">
      {line}
    </Text>
  );
}

// While the server waits for approval: its code, to compare with the one the
// approval page shows, and that page again, should the browser not have
// opened it.
function DeviceApproval() {
  const device = useAppSelector(getDeviceSignIn);
  if (!device) return null;
  return (
    <Flex direction="column" align="center" gap="2" data-testid="device-approval">
      {device.userCode ? (
        <Text size="2" color="gray">
          Your code:{' '}
          <Code size="4" weight="bold" variant="ghost" data-testid="device-user-code">
            {device.userCode}
          </Code>
        </Text>
      ) : null}
      {device.verificationUrl ? (
        <Link
          size="2"
          href={device.verificationUrl}
          onClick={(event) => {
            event.preventDefault();
            void openLink(device.verificationUrl);
          }}
        >
          Open the sign-in page again
        </Link>
      ) : null}
    </Flex>
  );
}

function RetryIcon() {
  return (
    <svg width="15" height="15" viewBox="0 0 15 15" aria-hidden="true">
      <path
        d="M12.5 7.5a5 5 0 1 1-1.46-3.54M12.5 2.5v2.5H10"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.3"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

function MainView({ status, onPlatform }: { status: AuthStatus; onPlatform: () => void }) {
  const dispatch = useAppDispatch();
  const busy = isBusy(status);
  const signIn = () => {
    track('login_button_clicked', { auth_method: 'VELMORA_CLOUD' });
    void dispatch(signInWithWorkOS());
  };
  return (
    <Flex direction="column" align="center" gap="5">
      <Flex direction="column" align="center" gap="3">
        <Logo />
        <Heading size="6" align="center">
          Welcome to Velmora Studio
        </Heading>
      </Flex>
      <Flex align="center" gap="2">
        <Button size="3" onClick={signIn} disabled={busy}>
          {busy ? 'Signing in...' : 'Login to get started'}
        </Button>
        {busy || status === 'error' ? (
          <Tooltip content="Retry Login">
            <IconButton size="3" variant="soft" aria-label="Retry Login" onClick={() => dispatch(leaveSignIn())}>
              <RetryIcon />
            </IconButton>
          </Tooltip>
        ) : null}
      </Flex>
      <StatusLine status={status} />
      <Card size="2" className="login-alternative">
        <Flex direction="column" align="center" gap="2">
          <Text size="2" color="gray">
            Have a Tessal Bastion account?
          </Text>
          <Button variant="ghost" onClick={onPlatform} disabled={busy}>
            Login with Tessal Bastion
          </Button>
        </Flex>
      </Card>
    </Flex>
  );
}

function PlatformView({ status, onBack }: { status: AuthStatus; onBack: () => void }) {
  const dispatch = useAppDispatch();
  const settings = settingsApi.endpoints.getStudioSettings.useQueryState();
  const storedAddress = settings.data?.tb_client_url ?? '';
  const [address, setAddress] = useState(storedAddress);
  const [error, setError] = useState<string | null>(null);
  const edited = useRef(false);
  const busy = isBusy(status);

  useEffect(() => {
    if (!edited.current && storedAddress) setAddress(storedAddress);
  }, [storedAddress]);

  const submit = () => {
    if (busy) return;
    const checked = checkServerAddress(address);
    if (checked.error !== undefined) {
      setError(checked.error || 'Invalid URL');
      return;
    }
    dispatch(setTessalBastionUrls({ tessalBastionUrl: checked.url, aiProviderUrl: null }));
    // The sign-in is under way before its click is recorded: the click is
    // already the platform user's, and none of their events leaves.
    void dispatch(signInWithKeycloak());
    track('login_button_clicked', { auth_method: 'TESSAL_BASTION' });
  };

  return (
    <Flex direction="column" align="stretch" gap="4" className="login-platform">
      <Box>
        <Button variant="ghost" onClick={onBack}>
          Back to main login
        </Button>
      </Box>
      <Heading size="6" align="center">
        Login Using Tessal Bastion
      </Heading>
      <Text size="2" color="gray" align="center">
        Enter the URL you use to log into your Tessal Bastion instance (e.g., {EXAMPLE_SERVER})
      </Text>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <Flex direction="column" gap="2">
          <Text as="label" size="2" weight="medium" htmlFor="tessal-bastion-url">
            Your Tessal Bastion URL
          </Text>
          <TextField.Root
            id="tessal-bastion-url"
            size="3"
            placeholder={EXAMPLE_SERVER}
            value={address}
            onChange={(event) => {
              edited.current = true;
              setAddress(event.target.value);
              setError(null);
            }}
          />
          {error ? (
            <Text size="2" color="red" role="alert">
              {error}
            </Text>
          ) : null}
          <Button size="3" type="submit" disabled={busy || address.trim() === ''}>
            {busy ? 'Connecting...' : 'Login to Tessal Bastion'}
          </Button>
        </Flex>
      </form>
      <Flex direction="column" align="center" gap="3">
        <StatusLine status={status} />
        {busy ? <DeviceApproval /> : null}
      </Flex>
    </Flex>
  );
}

// The reason a deletion failed, as the user can read it: the backend's own
// text without the status in front, or that it did not answer.
function reasonOf(failure: string): string {
  if (isNetworkFailure(failure)) return 'the backend did not answer';
  return failure.replace(/^HTTP \d+: /, '').replace(/\.+$/, '');
}

// A sign-out whose deletion of the stored tokens failed: the user is signed
// out here, but the keychain still holds them, and a stored sign-in would
// be read back at the next start.
function TokensLeftNotice() {
  const dispatch = useAppDispatch();
  const left = useAppSelector(getTokensLeft);
  const again = useOnePress();
  if (!left) return null;
  const text =
    left.refresh !== null
      ? `Signed out here, but the keychain still holds your sign-in: ${reasonOf(left.refresh)}. ` +
        'The stored sign-in could sign you in again at the next start.'
      : `Signed out here, but the keychain still holds your access token: ${reasonOf(left.access ?? '')}. ` +
        'It stays there until the next sign-in.';
  return (
    <Flex direction="column" align="start" gap="2" mb="4" role="alert" data-testid="tokens-left">
      <Text size="2" color="red">
        {text}
      </Text>
      <Button
        size="1"
        variant="soft"
        color="red"
        disabled={again.busy}
        onClick={() => void again.press(() => dispatch(deleteStoredTokensAgain()))}
      >
        Try again
      </Button>
    </Flex>
  );
}

export interface LoginPageProps {
  // The notification banner above the page, when there is one to show.
  banner?: ReactNode;
}

export default function LoginPage({ banner }: LoginPageProps) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const status = useAppSelector(getAuthStatus);
  const failure = useAppSelector(getAuthError);
  const [platform, setPlatform] = useState(false);

  useEffect(() => {
    track('login_screen_shown', { is_session_timeout: store.services.session.signedInBefore });
  }, [store]);

  useEffect(() => {
    if (failure) console.error('Auth Error:', failure);
  }, [failure]);

  return (
    <SignInLayout testId="login-page" banner={banner}>
      <Card size="4" className="login-card">
        <TokensLeftNotice />
        {platform ? (
          <PlatformView
            status={status}
            onBack={() => {
              setPlatform(false);
              dispatch(leaveSignIn());
            }}
          />
        ) : (
          <MainView status={status} onPlatform={() => setPlatform(true)} />
        )}
      </Card>
    </SignInLayout>
  );
}
