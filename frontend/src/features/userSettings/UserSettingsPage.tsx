// The user's own settings: appearance, privacy mode (cloud accounts) and a
// custom context added to every AI prompt.

import '../../ui/toolkitStyles';
import '../../ui/topNotice.css';
import './userSettings.css';
import { Card, Flex, Heading, RadioGroup, Switch, Text, TextArea } from '@radix-ui/themes';
import { useCallback, useEffect, useRef, useState } from 'react';
import { isSavingSettings, settingsApi } from '../signIn';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getThemePreference, setThemePreference, type ThemePreference } from '../../app/themeSlice';
import { ErrorToast } from './ErrorToast';
import { createSerialSaver, SAVE_DELAY_MS } from './serialSaver';
import {
  contextCounter,
  MAX_CONTEXT_LENGTH,
  readPrivacyMode,
  readUserContext,
  type UserContext,
} from './settingsModel';

const THEMES: { value: ThemePreference; label: string }[] = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

const PLACEHOLDER = "# Bar charts\n- Don't stack any bars\n- Only use primary colors for bar fill colors";

function Section({ title, description, children }: { title: string; description: string; children: React.ReactNode }) {
  return (
    <Card size="3" className="settings-section">
      <Heading as="h2" size="4">
        {title}
      </Heading>
      <Text as="p" size="2" color="gray" mb="4">
        {description}
      </Text>
      <Flex direction="column" gap="5">
        {children}
      </Flex>
    </Card>
  );
}

function Setting({ title, description, children }: { title: string; description: string; children: React.ReactNode }) {
  return (
    <Flex direction="column" gap="2">
      <Heading as="h3" size="3">
        {title}
      </Heading>
      <Text size="2" color="gray">
        {description}
      </Text>
      {children}
    </Flex>
  );
}

export interface UserSettingsPageProps {
  saveDelayMs?: number;
}

export default function UserSettingsPage({ saveDelayMs = SAVE_DELAY_MS }: UserSettingsPageProps) {
  const dispatch = useAppDispatch();
  const settings = settingsApi.endpoints.getStudioSettings.useQuery();
  const theme = useAppSelector(getThemePreference);
  const isCloud = useAppSelector((s) => s.auth.authMethod === 'VELMORA_CLOUD');
  // A change sent before the page was opened (and left) may still be on its
  // way: the page starts from the settings once it has ended.
  const saving = useAppSelector(isSavingSettings);
  const [toast, setToast] = useState<string | null>(null);
  const [privacy, setPrivacy] = useState<boolean | null>(null);
  const [privacyBusy, setPrivacyBusy] = useState(false);
  const [context, setContext] = useState<UserContext | null>(null);
  const [toggleBusy, setToggleBusy] = useState(false);
  const [saver] = useState(() => createSerialSaver(saveDelayMs));
  // What the page shows, and the switch as last saved (or put back after a
  // failed save). The text's save sends the saved switch, read when the save
  // is sent: a switch whose own save is still queued or has failed must not
  // reach the service through the text's save.
  const latest = useRef<UserContext>({ enabled: false, global_context: '' });
  const savedEnabled = useRef(false);

  // The page's copy starts from the first answer read after every change
  // ended; later answers are the echo of its own saves and must not
  // overwrite what the user is typing.
  useEffect(() => {
    const data = settings.data;
    if (data === undefined || saving) return;
    setPrivacy((current) => current ?? readPrivacyMode(data));
    setContext((current) => {
      if (current) return current;
      const stored = readUserContext(data);
      latest.current = stored;
      savedEnabled.current = stored.enabled;
      return stored;
    });
  }, [settings.data, saving]);
  const loading = context === null;

  const saveContext = useCallback(
    (body: UserContext) =>
      dispatch(
        settingsApi.endpoints.updateStudioSettings.initiate({
          user_context: { enabled: body.enabled, global_context: body.global_context.trim() },
        }),
      )
        .unwrap()
        .then(() => undefined),
    [dispatch],
  );

  // Whatever is still waiting is saved when the page is left.
  useEffect(() => () => void saver.flush().catch(() => undefined), [saver]);

  const changePrivacy = (next: boolean) => {
    setPrivacy(next);
    setPrivacyBusy(true);
    dispatch(settingsApi.endpoints.updateStudioSettings.initiate({ privacy_mode_enabled: next }))
      .unwrap()
      .catch((error: unknown) => {
        console.error('Failed to update privacy mode:', error);
        setPrivacy(!next);
      })
      .finally(() => setPrivacyBusy(false));
  };

  const changeText = (value: string) => {
    if (value.length > MAX_CONTEXT_LENGTH) return;
    latest.current = { ...latest.current, global_context: value };
    setContext(latest.current);
    saver.schedule(async () => {
      try {
        await saveContext({ enabled: savedEnabled.current, global_context: latest.current.global_context });
      } catch (error) {
        console.error('Failed to update user context:', error);
        setToast('Failed to update user context');
        throw error;
      }
    });
  };

  const toggleContext = async (enabled: boolean) => {
    latest.current = { ...latest.current, enabled };
    setContext(latest.current);
    setToggleBusy(true);
    const putBack = () => {
      latest.current = { ...latest.current, enabled: savedEnabled.current };
      setContext(latest.current);
    };
    try {
      try {
        await saver.flush();
      } catch {
        putBack();
        return;
      }
      try {
        await saver.run(async () => {
          await saveContext({ enabled, global_context: latest.current.global_context });
          savedEnabled.current = enabled;
        });
      } catch (error) {
        console.error('Failed to update custom context toggle:', error);
        putBack();
        setToast('Failed to update custom context toggle');
      }
    } finally {
      setToggleBusy(false);
    }
  };

  const counter = contextCounter(context?.global_context.length ?? 0);
  const privacyOn = privacy ?? true;

  return (
    <section className="page user-settings-page" data-testid="user-settings-page">
      {toast !== null && (
        <div className="top-notice">
          <ErrorToast key={toast} message={toast} onClose={() => setToast(null)} />
        </div>
      )}
      <Flex direction="column" gap="5" className="user-settings-column">
        <Heading as="h1" size="7">
          User Settings
        </Heading>
        <Section title="General" description="Update general preferences and application settings">
          <Setting title="Theme" description="Choose how Velmora Studio looks to you.">
            <RadioGroup.Root
              value={theme}
              disabled={loading}
              aria-label="Theme"
              onValueChange={(value) => dispatch(setThemePreference(value as ThemePreference))}
            >
              <Flex gap="4">
                {THEMES.map(({ value, label }) => (
                  <Text as="label" size="2" key={value}>
                    <Flex gap="2" align="center">
                      <RadioGroup.Item value={value} /> {label}
                    </Flex>
                  </Text>
                ))}
              </Flex>
            </RadioGroup.Root>
          </Setting>
          {isCloud && (
            <Setting title="Privacy Mode" description="Control how your data is used to improve Velmora Studio.">
              <Text as="label" size="2">
                <Flex gap="2" align="center">
                  <Switch checked={privacyOn} disabled={loading || privacyBusy} onCheckedChange={changePrivacy} />
                  Enable Privacy Mode
                </Flex>
              </Text>
              <Text size="1" color="gray">
                {privacyOn
                  ? 'Your datasets will not be used to improve the product.'
                  : 'Your datasets will be used to improve the product.'}
              </Text>
            </Setting>
          )}
        </Section>
        <Section title="Projects" description="Update project specific settings">
          <Setting
            title="Custom Context"
            description="Add custom context using markdown that will be included with all project prompts. This can include information about your preferences, standards, or any other details that should be considered when generating code."
          >
            <Text as="label" size="2">
              <Flex gap="2" align="center">
                <Switch
                  checked={context?.enabled ?? false}
                  disabled={loading || toggleBusy}
                  onCheckedChange={(checked) => void toggleContext(checked)}
                />
                Enable Custom Context
              </Flex>
            </Text>
            <Text size="1" color="gray">
              When enabled, your custom context will be included in all AI prompts.
            </Text>
            <Text as="label" size="2" weight="medium" htmlFor="custom-context">
              Context (Markdown)
            </Text>
            <TextArea
              id="custom-context"
              rows={10}
              placeholder={PLACEHOLDER}
              value={context?.global_context ?? ''}
              disabled={loading || !(context?.enabled ?? false)}
              onChange={(event) => changeText(event.target.value)}
            />
            <Text size="1" color={counter.colour} data-level={counter.level} data-testid="context-counter">
              {counter.text}
            </Text>
          </Setting>
        </Section>
      </Flex>
    </section>
  );
}
