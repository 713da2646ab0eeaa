// A preview failure above the preview: the app's own, or one component's.

import { Button, Callout, Text } from '@radix-ui/themes';
import { bannerText, type PreviewFailure } from './projectRules';

export function AppErrorBanner({
  failure,
  title,
  onViewLogs,
}: {
  failure: PreviewFailure | null;
  title?: string;
  onViewLogs: () => void;
}) {
  if (!failure) return null;
  return (
    <Callout.Root color="red" role="alert" mb="2">
      <Callout.Text>
        <Text weight="bold">{title ?? 'App Preview Error'}</Text> {bannerText(failure)}
      </Callout.Text>
      <Button size="1" variant="soft" color="red" onClick={onViewLogs}>
        View Logs
      </Button>
    </Callout.Root>
  );
}
