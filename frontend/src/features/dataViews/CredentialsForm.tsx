// The values a data source needs to run, typed by the user. They stay in
// memory (the store) and go only to the credentials endpoint: never to the
// log, the analytics, the traces or the assistant.

import { Button, Callout, Flex, IconButton, Text, TextField, Tooltip } from '@radix-ui/themes';
import { useState } from 'react';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getCredentialValues, updateCredentialValue } from '../projects';
import { orderCredentials, type CredentialSpec } from './credentials';

export interface CredentialsFormProps {
  dataViewId: string | null;
  credentials: readonly CredentialSpec[];
  configured: readonly string[];
  saving: boolean;
  // Why the last save failed, shown above the button.
  error?: string | null;
  onSave: (values: Record<string, string>) => void;
}

function EyeIcon({ open }: { open: boolean }) {
  return (
    <svg width="15" height="15" viewBox="0 0 15 15" aria-hidden="true">
      <path d="M1 7.5S3.5 3 7.5 3 14 7.5 14 7.5 11.5 12 7.5 12 1 7.5 1 7.5Z" fill="none" stroke="currentColor" />
      <circle cx="7.5" cy="7.5" r="2" fill="currentColor" />
      {!open && <line x1="2" y1="13" x2="13" y2="2" stroke="currentColor" />}
    </svg>
  );
}

export function CredentialsForm({
  dataViewId,
  credentials,
  configured,
  saving,
  error = null,
  onSave,
}: CredentialsFormProps) {
  const dispatch = useAppDispatch();
  const values = useAppSelector((s) => getCredentialValues(s, dataViewId ?? ''));
  const [shown, setShown] = useState<Record<string, boolean>>({});

  return (
    <form
      className="credentials-form"
      onSubmit={(event) => {
        event.preventDefault();
        onSave({ ...values });
      }}
    >
      <Flex direction="column" gap="3">
        {orderCredentials(credentials).map(({ key, required }) => {
          const stored = configured.includes(key);
          const id = `credential-${key}`;
          const placeholder = stored ? `Update ${key}` : `Enter ${key}${required ? ' (required)' : ''}`;
          return (
            <Flex key={key} direction="column" gap="1">
              <Flex gap="2" align="center">
                <Text as="label" size="2" weight="medium" htmlFor={id}>
                  {key}
                  {required ? '*' : ''}
                </Text>
                {stored && (
                  <Text size="1" color="green">
                    Already configured
                  </Text>
                )}
              </Flex>
              <TextField.Root
                id={id}
                type={shown[key] ? 'text' : 'password'}
                autoComplete="off"
                spellCheck={false}
                placeholder={placeholder}
                value={values[key] ?? ''}
                onChange={(event) =>
                  dataViewId !== null &&
                  dispatch(updateCredentialValue({ dataViewId, credentialName: key, value: event.target.value }))
                }
              >
                <TextField.Slot side="right">
                  <Tooltip content={shown[key] ? 'Hide credential' : 'Show credential'}>
                    <IconButton
                      type="button"
                      size="1"
                      variant="ghost"
                      aria-label={shown[key] ? 'Hide credential' : 'Show credential'}
                      onClick={() => setShown((s) => ({ ...s, [key]: !s[key] }))}
                    >
                      <EyeIcon open={!!shown[key]} />
                    </IconButton>
                  </Tooltip>
                </TextField.Slot>
              </TextField.Root>
            </Flex>
          );
        })}
        {error ? (
          <Callout.Root color="red" size="1" role="alert">
            <Callout.Text>{error}</Callout.Text>
          </Callout.Root>
        ) : null}
        <Flex>
          <Button type="submit" disabled={saving}>
            {saving ? 'Saving...' : 'Save Credentials'}
          </Button>
        </Flex>
      </Flex>
    </form>
  );
}
