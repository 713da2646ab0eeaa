// The app header: title, description, logo and badges.

import { Button, Flex, IconButton, Text, TextArea, TextField } from '@radix-ui/themes';
import type { ReactNode } from 'react';
import { timeId } from '../../../ui/outline';
import type { Badge, LayoutState } from './layoutModel';

export const LOGO_PLACEHOLDER = 'https://example.com/logo.png';

// A field with its caption above it; the label element names the input.
function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label>
      <Text as="div" size="2" weight="medium" mb="1">
        {label}
      </Text>
      {children}
    </label>
  );
}

export function HeaderFields({
  state,
  onChange,
  now = Date.now,
}: {
  state: LayoutState;
  onChange: (s: LayoutState) => void;
  now?: () => number;
}) {
  const setBadge = (id: string, patch: Partial<Badge>) =>
    onChange({ ...state, badges: state.badges.map((b) => (b.id === id ? { ...b, ...patch } : b)) });
  return (
    <Flex direction="column" gap="3" className="layout-header-fields">
      <Field label="Title">
        <TextField.Root
          placeholder="Dashboard title"
          value={state.title}
          onChange={(e) => onChange({ ...state, title: e.target.value })}
        />
      </Field>
      <Field label="Description">
        <TextArea
          rows={3}
          placeholder="Dashboard description"
          value={state.description}
          onChange={(e) => onChange({ ...state, description: e.target.value })}
        />
      </Field>
      <Field label="Logo URL">
        <TextField.Root
          placeholder={LOGO_PLACEHOLDER}
          value={state.logoUrl}
          onChange={(e) => onChange({ ...state, logoUrl: e.target.value })}
        />
      </Field>
      <div>
        <Text as="div" size="2" weight="medium" mb="1">
          Badges
        </Text>
        <div className="layout-badges" role="table" aria-label="Badges">
          <div role="row" className="layout-badge-row">
            <Text role="columnheader" size="1" color="gray">
              Label
            </Text>
            <Text role="columnheader" size="1" color="gray">
              Icon
            </Text>
            <span />
          </div>
          {state.badges.map((badge) =>
            badge.editable ? (
              <div role="row" className="layout-badge-row" key={badge.id}>
                <TextField.Root
                  size="1"
                  aria-label="Badge label"
                  value={badge.text}
                  onChange={(e) => setBadge(badge.id, { text: e.target.value })}
                />
                <TextField.Root
                  size="1"
                  aria-label="Icon name"
                  value={badge.icon}
                  onChange={(e) => setBadge(badge.id, { icon: e.target.value })}
                />
                <IconButton
                  size="1"
                  variant="ghost"
                  color="red"
                  aria-label="Delete badge"
                  onClick={() => onChange({ ...state, badges: state.badges.filter((b) => b.id !== badge.id) })}
                >
                  ×
                </IconButton>
              </div>
            ) : (
              <div role="row" className="layout-badge-row" key={badge.id}>
                <Text size="1">{badge.text}</Text>
                <Text size="1" color="gray">
                  {badge.icon} (auto-generated)
                </Text>
                <span />
              </div>
            ),
          )}
        </div>
        <Button
          size="1"
          variant="soft"
          mt="2"
          onClick={() =>
            onChange({
              ...state,
              badges: [
                ...state.badges,
                {
                  id: timeId(
                    now(),
                    state.badges.map((b) => b.id),
                    'badge_',
                  ),
                  text: 'New Badge',
                  icon: 'tag',
                  editable: true,
                },
              ],
            })
          }
        >
          Add Badge
        </Button>
      </div>
    </Flex>
  );
}
