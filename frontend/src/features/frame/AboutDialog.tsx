import { Button, Dialog, Flex, Text } from '@radix-ui/themes';
import { CheckIcon, CopyIcon, InfoIcon } from '../../ui/icons';
import { DialogCloseButton } from './DialogCloseButton';
import { useEffect, useRef, useState } from 'react';
import { ShellWrapper } from '../../shell/ShellWrapper';

export const COPIED_MARK_MS = 1500;

export interface AboutDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  appVersion: string;
  sessionId: string;
  deviceId: string;
}

// Focus goes to the dialog, not its close button: a ring around the button
// at opening reads as if the user had tabbed to it.
function focusDialogItself(event: Event) {
  event.preventDefault();
  (event.currentTarget as HTMLElement | null)?.focus();
}

export function AboutDialog({ open, onOpenChange, appVersion, sessionId, deviceId }: AboutDialogProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Content
        maxWidth="440px"
        aria-describedby={undefined}
        data-testid="about-dialog"
        onOpenAutoFocus={focusDialogItself}
      >
        <Flex justify="between" align="center" mb="3">
          <Dialog.Title mb="0">
            <InfoIcon /> About
          </Dialog.Title>
          <DialogCloseButton />
        </Flex>
        <Flex direction="column" gap="3" align="start">
          <Flex align="center" gap="2">
            <img src="/velmora_icon_logo.svg" alt="" width={32} height={32} />
            <Text size="4" weight="bold">
              Velmora Studio
            </Text>
          </Flex>
          <AboutRow label="Version" value={`v${appVersion || '0.0.0'}`} />
          <AboutRow label="Session ID" value={sessionId} copyable />
          <AboutRow label="Device ID" value={deviceId} copyable />
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}

function AboutRow({ label, value, copyable = false }: { label: string; value: string; copyable?: boolean }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await ShellWrapper.writeClipboardText(value);
      setCopied(true);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setCopied(false), COPIED_MARK_MS);
    } catch (error) {
      console.error('Failed to copy to clipboard:', error);
    }
  };
  return (
    <Flex align="center" gap="2">
      <Text size="2" weight="bold">
        {label}
      </Text>
      <Text size="2" className="about-value">
        {value || 'N/A'}
      </Text>
      {copyable && value !== '' && (
        <Button size="1" variant="ghost" aria-label="Copy to clipboard" onClick={() => void copy()}>
          {copied ? (
            <>
              <CheckIcon /> Copied
            </>
          ) : (
            <CopyIcon />
          )}
        </Button>
      )}
    </Flex>
  );
}
