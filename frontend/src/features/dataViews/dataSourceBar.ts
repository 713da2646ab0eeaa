// What the data-source bar under a project's pages shows: the first rule
// that applies decides, from the page, the project's readiness, its data
// view, the update in flight and the selected artifact.

export type ExecutionStatus = 'pending' | 'failed' | 'success';

export interface BarArtifact {
  id: string;
  name: string;
  has_credentials_configured?: boolean;
  execution_status?: ExecutionStatus | null;
  execution_error?: string | null;
}

export interface BarInputs {
  page: string;
  selectedComponentKey: string | null;
  dataViewsEnabled: boolean;
  readinessLoading: boolean;
  projectReady: boolean;
  dataView: { id: string; artifact_id?: string | null } | null;
  updating: boolean;
  generating: boolean;
  updateError: { message?: string } | null;
  artifact: BarArtifact | null;
}

export type BarAction = { label: string; kind: 'migrate' | 'update'; busyLabel?: string; disabled: boolean };

export interface BarState {
  rule: number;
  message: string | null;
  alert: boolean;
  action: BarAction | null;
}

export const DETAIL_PAGE = 'data-view-detail';

const show = (rule: number, message: string | null, action: BarAction | null = null, alert = false): BarState => ({
  rule,
  message,
  alert,
  action,
});
const disabled = (label: string): BarAction => ({ label, kind: 'update', disabled: true });

export function dataSourceBarState(input: BarInputs): BarState {
  const { page, dataView, artifact } = input;
  const onDetail = page === DETAIL_PAGE;
  if (page === 'component-details' && input.selectedComponentKey === 'data' && input.dataViewsEnabled) {
    return show(1, "Switch to the new data chat experience to make edits to your app's data source", {
      label: 'Switch to chat',
      busyLabel: 'Migrating...',
      kind: 'migrate',
      disabled: false,
    });
  }
  if (input.readinessLoading || dataView === null) return show(2, null);
  if (input.updating || input.generating) {
    return show(3, 'Updating your app, this may take a moment...', disabled('Generating...'));
  }
  if (artifact === null) return show(4, 'Your app requires data to generate', disabled('Continue'));
  const action = (label: string): BarAction => ({ label, kind: 'update', disabled: false });
  if (input.updateError !== null) {
    return show(
      5,
      `Failed to generate app. ${input.updateError.message || 'Please try again.'}`,
      action('Retry'),
      true,
    );
  }
  const inUse = artifact.id === dataView.artifact_id;
  if (input.projectReady && inUse) {
    return show(6, onDetail ? `Your app is currently using the ${artifact.name} data source.` : null);
  }
  if (artifact.has_credentials_configured !== true) {
    return show(7, 'Your data source requires credentials to run the generated code.', disabled('Continue'));
  }
  if (artifact.execution_status !== 'success') {
    const message =
      artifact.execution_status === 'pending'
        ? 'Validating your data source...'
        : artifact.execution_status === 'failed'
          ? `Data source validation failed: ${artifact.execution_error || 'Unknown error'}`
          : 'Your data source is being validated';
    return show(8, message, disabled('Continue'));
  }
  if (input.projectReady) {
    return show(
      9,
      onDetail ? `Update your app to use ${artifact.name} as your data source.` : null,
      onDetail ? action('Update') : null,
    );
  }
  return show(10, `Use ${artifact.name} as your data source.`, action('Continue'));
}
