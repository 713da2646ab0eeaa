// The refusals of openLink and openFile, shown where the user looks: a
// notice at the top of the window until dismissed or for eight seconds.

import { Button, Callout, Flex } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { OPENER_REFUSED_EVENT, type OpenerRefusal } from './openExternal';
import './topNotice.css';

export const OPENER_REFUSAL_VISIBLE_MS = 8000;

export function OpenerRefusalNotice({ visibleMs = OPENER_REFUSAL_VISIBLE_MS }: { visibleMs?: number }) {
  const [refusal, setRefusal] = useState<OpenerRefusal | null>(null);
  useEffect(() => {
    const show = (event: Event) => setRefusal((event as CustomEvent<OpenerRefusal>).detail);
    window.addEventListener(OPENER_REFUSED_EVENT, show);
    return () => window.removeEventListener(OPENER_REFUSED_EVENT, show);
  }, []);
  useEffect(() => {
    if (refusal === null) return;
    const timer = setTimeout(() => setRefusal(null), visibleMs);
    return () => clearTimeout(timer);
  }, [refusal, visibleMs]);
  if (refusal === null) return null;
  return (
    <div className="top-notice">
      <Callout.Root color="red" role="alert" size="1">
        <Flex align="center" gap="3">
          <Callout.Text>
            Could not open {refusal.target}: {refusal.reason}
          </Callout.Text>
          <Button size="1" variant="soft" color="gray" onClick={() => setRefusal(null)}>
            Dismiss
          </Button>
        </Flex>
      </Callout.Root>
    </div>
  );
}
