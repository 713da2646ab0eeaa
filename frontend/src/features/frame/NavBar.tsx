import { Button, DropdownMenu, Flex, IconButton, Spinner, Tooltip } from '@radix-ui/themes';
import {
  AppIcon,
  BookIcon,
  ChevronLeftIcon,
  DataIcon,
  ExploreIcon,
  HomeIcon,
  InfoIcon,
  SettingsIcon,
  SidebarIcon,
  WarningIcon,
} from '../../ui/icons';
import type { ReactNode } from 'react';
import { componentsApi } from '../editors';
import { useGuardedNavigate } from './guardedNavigate';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import { getRouting, previousTarget } from './routingSlice';
import { getIsSidebarOpen, toggleIsSidebarOpen } from './frameSlice';
import { getIsDocsPanelOpen, toggleDocsPanel } from '../reference';
import { useTeamSelection } from '../signIn';
import { DATA_COMPONENT, pageNavigation, showsProjectActions, showsSidebar, type PageTab } from './frameRules';
import { GlobalMenu } from './GlobalMenu';

const UPDATE_LEAD = 'Update available.';
const UPDATE_MORE = 'Restart Velmora Studio for the latest features.';
export const UPDATE_NOTICE = `${UPDATE_LEAD} ${UPDATE_MORE}`;

export interface NavBarProps {
  // What the projects page puts at the right-hand end (its "New project").
  projectsAction?: ReactNode;
  // The project actions before the reference toggle, from the project pages.
  projectActions?: ReactNode;
}

export function NavBar({ projectsAction, projectActions }: NavBarProps) {
  const dispatch = useAppDispatch();
  const routing = useAppSelector(getRouting);
  const projectId = useAppSelector((s) => s.project.selected_project_id);
  const componentKey = useAppSelector((s) => s.project.selected_component_id);
  const sidebarOpen = useAppSelector(getIsSidebarOpen);
  const updateAvailable = useAppSelector((s) => s.app.update.status === 'available');
  const guardedNavigate = useGuardedNavigate();
  const place = { app: routing.app, selectedComponentKey: componentKey };
  const navigation = pageNavigation(place);

  const goHome = () => {
    if (!guardedNavigate('projects')) return;
    dispatch(setSelectedProjectId(null));
    dispatch(setSelectedComponentKey(null));
  };
  const homeButton = (
    <Button variant="ghost" aria-label="Go to projects list" onClick={goHome} className="nav-button">
      <HomeIcon /> <span className="nav-label">Projects</span>
    </Button>
  );

  return (
    <nav className="nav-bar" data-testid="nav-bar">
      {showsSidebar(place) && (
        <Tooltip content={sidebarOpen ? 'Hide navigation' : 'Show navigation'}>
          <IconButton
            variant="ghost"
            className="nav-button"
            aria-label={sidebarOpen ? 'Hide navigation' : 'Show navigation'}
            onClick={() => dispatch(toggleIsSidebarOpen())}
          >
            <SidebarIcon />
          </IconButton>
        </Tooltip>
      )}
      <GlobalMenu />
      {navigation.kind === 'project-tabs' ? <Tooltip content="Go to projects list">{homeButton}</Tooltip> : homeButton}
      {navigation.kind === 'team-selector' && <TeamSelector />}
      {navigation.kind === 'user-settings' && (
        <Flex gap="1" align="center" role="tablist">
          <NavTab label="User Settings" active onClick={() => guardedNavigate('user-settings')} />
        </Flex>
      )}
      {navigation.kind === 'project-tabs' && <ProjectTabs active={navigation.active} projectId={projectId} />}
      <div className="nav-space" />
      {routing.app === 'user-settings' && <BackButton previous={previousTarget(routing)} />}
      {updateAvailable && (
        // Its parts lie in the bar's own row: where the window is narrow the
        // second sentence gives way first, cut short (whole on hover), and
        // the bar keeps its one line.
        <span className="update-notice" data-testid="update-notice" title={UPDATE_NOTICE}>
          <span className="update-notice-lead">
            <InfoIcon /> {UPDATE_LEAD}
          </span>
          <span className="update-notice-more"> {UPDATE_MORE}</span>
        </span>
      )}
      {routing.app === 'projects' && projectsAction}
      {showsProjectActions(routing.app) && (
        <Flex gap="2" align="center">
          {projectActions}
          <ReferenceToggle />
        </Flex>
      )}
    </nav>
  );
}

const TAB_ICONS: Record<string, () => ReactNode> = {
  Data: DataIcon,
  App: AppIcon,
  Explore: ExploreIcon,
  'User Settings': SettingsIcon,
};

function NavTab({ label, active, onClick }: { label: string; active: boolean; onClick: () => void }) {
  const TabIcon = TAB_ICONS[label]!;
  return (
    <Button
      variant={active ? 'soft' : 'ghost'}
      role="tab"
      aria-selected={active}
      aria-label={`Navigate to ${label}`}
      className="nav-button"
      onClick={onClick}
    >
      <TabIcon /> <span className="nav-label">{label}</span>
    </Button>
  );
}

function ProjectTabs({ active, projectId }: { active: PageTab; projectId: string | null }) {
  const dispatch = useAppDispatch();
  const guardedNavigate = useGuardedNavigate();
  const dataComponent = componentsApi.useGetComponentQuery(
    { projectId: projectId ?? '', componentKey: DATA_COMPONENT },
    { skip: projectId === null },
  ).data?.component;

  const toData = () => {
    if (dataComponent?.type === 'data_view' && typeof dataComponent.id === 'string') {
      if (guardedNavigate(`data-view-detail/${dataComponent.id}`)) dispatch(setSelectedComponentKey(null));
      return;
    }
    if (guardedNavigate('component-details', { componentKey: DATA_COMPONENT })) {
      dispatch(setSelectedComponentKey(DATA_COMPONENT));
    }
  };
  const toPage = (page: string) => () => {
    if (guardedNavigate(page)) dispatch(setSelectedComponentKey(null));
  };
  return (
    // Centred: a ghost tab is shorter than the highlighted soft one, and
    // top-aligned its label would sit higher than the active tab's.
    <Flex gap="1" align="center" role="tablist">
      <NavTab label="Data" active={active === 'Data'} onClick={toData} />
      <NavTab label="App" active={active === 'App'} onClick={toPage('project-details')} />
      <NavTab label="Explore" active={active === 'Explore'} onClick={toPage('suggestions')} />
    </Flex>
  );
}

function BackButton({ previous }: { previous: string | null }) {
  const guardedNavigate = useGuardedNavigate();
  return (
    <Tooltip content="Go back" delayDuration={700}>
      <Button
        variant="ghost"
        aria-label="Go back"
        className="nav-button"
        disabled={previous === null}
        onClick={() => guardedNavigate(previous ?? 'projects')}
      >
        <ChevronLeftIcon /> Back
      </Button>
    </Tooltip>
  );
}

function ReferenceToggle() {
  const dispatch = useAppDispatch();
  const open = useAppSelector(getIsDocsPanelOpen);
  const label = open ? 'Hide reference' : 'Show reference';
  return (
    <Tooltip content={label}>
      <IconButton
        variant={open ? 'soft' : 'ghost'}
        aria-label={label}
        aria-pressed={open}
        data-amp-track-id="docs-button"
        className="nav-button"
        onClick={() => dispatch(toggleDocsPanel())}
      >
        <BookIcon />
      </IconButton>
    </Tooltip>
  );
}

function TeamSelector() {
  const teams = useTeamSelection();
  if (!teams.showSelector) return null;
  // Before the list has come there is nothing to choose from.
  const listed = teams.teams.length > 0;
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger disabled={!listed}>
        <Button
          variant="soft"
          className="nav-button"
          data-testid="team-selector"
          title={listed ? teams.label : undefined}
        >
          {/* A long name gives way in the bar; it shows whole on hover and in the menu. */}
          <span className="team-selector-label">{listed ? teams.label : 'Teams'}</span>
          {teams.failure !== null && (
            <span
              className="team-failure"
              role="img"
              aria-label={`Team not changed: ${teams.failure}`}
              title={`Team not changed: ${teams.failure}`}
            >
              <WarningIcon />
            </span>
          )}
          {teams.busy ? (
            <span role="status" aria-label="Loading teams" className="team-loading">
              <Spinner size="1" />
            </span>
          ) : (
            <DropdownMenu.TriggerIcon />
          )}
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Content>
        <DropdownMenu.RadioGroup value={teams.selectedTeamId} onValueChange={(value) => void teams.select(value)}>
          {teams.options.map((option) => (
            <DropdownMenu.RadioItem key={option.value} value={option.value} className="team-option">
              <span className="team-option-text">
                <span>{option.label}</span>
                {option.description && <span className="team-option-description">{option.description}</span>}
              </span>
            </DropdownMenu.RadioItem>
          ))}
        </DropdownMenu.RadioGroup>
        {teams.selectedTeam && (
          <>
            <DropdownMenu.Separator />
            <DropdownMenu.Item onSelect={teams.openTeamSettings}>Team Settings</DropdownMenu.Item>
          </>
        )}
      </DropdownMenu.Content>
    </DropdownMenu.Root>
  );
}
