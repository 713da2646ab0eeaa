import { DropdownMenu, Flex, IconButton, Text } from '@radix-ui/themes';
import { ExternalLink } from '../../ui/ExternalLink';
import { MenuIcon } from '../../ui/icons';
import { Fragment, useState, type ReactNode } from 'react';
import { track } from '../../clients/analytics';
import { ENABLE_LIVE_CHAT, ENABLE_USER_SETTINGS } from '../../clients/flags';
import { config } from '../../config';
import { signOut, useExternalLinks, useFeatureFlag, getUser } from '../signIn';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import { getRouting } from './routingSlice';
import { useGuardedNavigate } from './guardedNavigate';
import { getIsFeaturebaseInitialized, setIsAboutModalOpen, setIsFeaturebaseModalOpen } from './frameSlice';
import { displayName, menuEntries, type MenuEntry } from './frameRules';
import { TipsDialog } from './TipsDialog';
import { docsSiteLink } from '../reference';

export const exampleAppsLink = () => `${config.examplesSiteUrl}/examples`;
export const communityLink = () => `${config.communitySiteUrl}/c/velmora-studio/`;

// The picture while it loads or once loaded, the initial when there is none
// or it fails. Drawn at once: the toolkit's avatar shows its fallback only
// after a timer and an image probe, and stays blank until both have run.
function UserAvatar({ picture, initial }: { picture?: string | null; initial: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  return (
    <span className="user-avatar" data-testid="user-avatar" aria-hidden="true">
      {picture && failed !== picture ? <img src={picture} alt="" onError={() => setFailed(picture)} /> : initial}
    </span>
  );
}

type Item = { label: string; testId: string } & ({ href: string } | { run: () => void });

export function GlobalMenu() {
  const dispatch = useAppDispatch();
  const guardedNavigate = useGuardedNavigate();
  const user = useAppSelector(getUser);
  const { app } = useAppSelector(getRouting);
  const sessionId = useAppSelector((s) => s.app.backendSessionID);
  const booted = useAppSelector(getIsFeaturebaseInitialized);
  const userSettings = useFeatureFlag(ENABLE_USER_SETTINGS).value;
  const liveChat = useFeatureFlag(ENABLE_LIVE_CHAT).value;
  const links = useExternalLinks();
  const [tipsOpen, setTipsOpen] = useState(false);

  const trigger = (
    <IconButton variant="ghost" aria-label="Toggle navigation menu" className="nav-button">
      <MenuIcon />
    </IconButton>
  );
  if (!user) return trigger;

  const items: Record<Exclude<MenuEntry, 'divider'>, Item> = {
    projects: {
      label: 'Projects',
      testId: 'global-menu-panel-projects-link',
      run: () => {
        if (!guardedNavigate('projects')) return;
        dispatch(setSelectedProjectId(null));
        dispatch(setSelectedComponentKey(null));
      },
    },
    account: { label: 'Account', testId: 'global-menu-panel-account-link', href: links.currentPlatform.account },
    'published-apps': {
      label: 'Published Apps',
      testId: 'global-menu-panel-published-apps-link',
      href: links.currentPlatform.projects,
    },
    'user-settings': {
      label: 'User Settings',
      testId: 'global-menu-panel-user-settings-link',
      run: () => void guardedNavigate('user-settings'),
    },
    tips: { label: 'Tips and Tricks', testId: 'global-menu-panel-tips-link', run: () => setTipsOpen(true) },
    documentation: { label: 'Documentation', testId: 'global-menu-panel-documentation-link', href: docsSiteLink() },
    'example-apps': { label: 'Example Apps', testId: 'global-menu-panel-example-apps-link', href: exampleAppsLink() },
    'live-support': {
      label: 'Live Support',
      testId: 'global-menu-panel-live-support',
      run: () => dispatch(setIsFeaturebaseModalOpen(true)),
    },
    faqs: { label: 'FAQs', testId: 'global-menu-panel-faq-link', href: links.support.help },
    community: { label: 'Community', testId: 'global-menu-panel-community-link', href: communityLink() },
    roadmap: { label: 'Product Roadmap', testId: 'global-menu-panel-roadmap-link', href: links.product.roadmap },
    changelog: { label: 'Changelog', testId: 'global-menu-panel-changelog-link', href: links.product.changelog },
    feedback: {
      label: 'Feedback',
      testId: 'global-menu-panel-feedback-link',
      href: links.support.feedback({ email: user.email, backendSessionID: sessionId }),
    },
    about: { label: 'About', testId: 'global-menu-panel-about-link', run: () => dispatch(setIsAboutModalOpen(true)) },
    logout: {
      label: 'Logout',
      testId: 'global-menu-panel-logout',
      run: () => {
        track('logout_button_clicked');
        dispatch(signOut()).catch(() => undefined);
      },
    },
  };

  const name = displayName(user);
  const entries = menuEntries({
    app,
    userSettingsEnabled: userSettings,
    liveChatEnabled: liveChat,
    messengerBooted: booted,
  });
  const rendered: ReactNode[] = entries.map((entry, at) => {
    if (entry === 'divider') return <DropdownMenu.Separator key={`divider-${at}`} />;
    const item = items[entry];
    if ('href' in item) {
      return (
        <DropdownMenu.Item key={entry} asChild data-testid={item.testId} data-amp-track-id={item.testId}>
          <ExternalLink href={item.href}>{item.label}</ExternalLink>
        </DropdownMenu.Item>
      );
    }
    return (
      <DropdownMenu.Item key={entry} data-testid={item.testId} data-amp-track-id={item.testId} onSelect={item.run}>
        {item.label}
      </DropdownMenu.Item>
    );
  });

  return (
    <Fragment>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger>{trigger}</DropdownMenu.Trigger>
        <DropdownMenu.Content data-testid="global-menu-panel" align="start">
          <Flex align="center" gap="2" px="3" py="2">
            <UserAvatar picture={user.profilePictureUrl} initial={name.charAt(0).toUpperCase() || '?'} />
            <Text size="2" weight="bold" truncate className="global-menu-user" data-testid="signed-in-user">
              {name}
            </Text>
          </Flex>
          <DropdownMenu.Separator />
          {rendered}
        </DropdownMenu.Content>
      </DropdownMenu.Root>
      <TipsDialog open={tipsOpen} onOpenChange={setTipsOpen} />
    </Fragment>
  );
}
