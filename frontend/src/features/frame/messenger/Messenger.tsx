import { useEffect, useRef, useState } from 'react';
import { config } from '../../../config';
import { useAppDispatch, useAppSelector } from '../../../app/hooks';
import type { UserProfile } from '../../signIn';
import { getIsFeaturebaseModalOpen, setIsFeaturebaseInitialized, setIsFeaturebaseModalOpen } from '../frameSlice';
import { getColorScheme } from '../../../app/themeSlice';
import {
  isWebUrl,
  MESSENGER_HOST_PAGE,
  messengerUserName,
  originOf,
  parseFromHost,
  SANDBOX,
  type ToHost,
} from './protocol';
import { openLink } from '../../../ui/openExternal';

export const BOOT_SETTLE_MS = 10_000;

export interface MessengerProps {
  user: UserProfile;
  hostOrigin?: string;
  appId?: string;
  bootSettleMs?: number;
}

// The live-support messenger. The vendor's script runs only inside our host
// page on its own origin, so it never shares a document with the shell
// bridge or the user's files; the two sides speak only through checked
// postMessage calls.
export default function Messenger({
  user,
  hostOrigin = config.messengerOrigin,
  appId = config.messengerAppId,
  bootSettleMs = BOOT_SETTLE_MS,
}: MessengerProps) {
  const dispatch = useAppDispatch();
  const colorScheme = useAppSelector(getColorScheme);
  const open = useAppSelector(getIsFeaturebaseModalOpen);
  const frame = useRef<HTMLIFrameElement>(null);
  const [booted, setBooted] = useState(false);
  const [failed, setFailed] = useState(false);
  const origin = originOf(hostOrigin);
  const name = messengerUserName(user);

  const send = (message: ToHost) => frame.current?.contentWindow?.postMessage(message, origin);

  useEffect(() => {
    let bootTimer: number | undefined;
    const onMessage = (event: MessageEvent) => {
      const target = frame.current?.contentWindow;
      if (!target || event.source !== target || event.origin.toLowerCase() !== origin) return;
      const message = parseFromHost(event.data);
      if (!message) return;
      switch (message.type) {
        case 'loaded':
          if (bootTimer !== undefined) return;
          target.postMessage(
            { type: 'boot', options: { appId, name, language: 'en', hideDefaultLauncher: true } },
            origin,
          );
          bootTimer = window.setTimeout(() => {
            setBooted(true);
            dispatch(setIsFeaturebaseInitialized(true));
          }, bootSettleMs);
          return;
        case 'load-failed':
          console.error('Failed to load Featurebase SDK:', message.error);
          setFailed(true);
          return;
        case 'hidden':
          dispatch(setIsFeaturebaseModalOpen(false));
          return;
        case 'open-url':
          if (!isWebUrl(message.url)) return;
          void openLink(message.url, 'Failed to open external URL:');
      }
    };
    window.addEventListener('message', onMessage);
    const hostFrame = frame.current;
    return () => {
      window.removeEventListener('message', onMessage);
      window.clearTimeout(bootTimer);
      hostFrame?.contentWindow?.postMessage({ type: 'hide' }, origin);
      hostFrame?.contentWindow?.postMessage({ type: 'shutdown' }, origin);
      dispatch(setIsFeaturebaseModalOpen(false));
      dispatch(setIsFeaturebaseInitialized(false));
    };
    // One boot per mount with a user.
  }, [dispatch, origin, appId, name, bootSettleMs]);

  useEffect(() => {
    if (booted) send({ type: 'setTheme', theme: colorScheme });
  }, [booted, colorScheme]);

  useEffect(() => {
    if (booted) send({ type: open ? 'show' : 'hide' });
  }, [booted, open]);

  if (failed || origin === '') return null;
  return (
    <iframe
      ref={frame}
      title="Live Support"
      data-testid="messenger-frame"
      className={open && booted ? 'messenger-frame messenger-frame-open' : 'messenger-frame'}
      src={`${origin}${MESSENGER_HOST_PAGE}`}
      sandbox={SANDBOX}
      referrerPolicy="no-referrer"
    />
  );
}
