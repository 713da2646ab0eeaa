// Everything the report starts from: the theme, the layout's description
// (logo and tags) and each chart component's description, read when the
// dialog opens; then the starting options.

import { useEffect, useState } from 'react';
import { useAppStore } from '../../app/hooks';
import { DataApiClient } from '../../clients/dataApiClient';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { selectIdentity } from '../../app/identity';
import { buildReportOptions, type ReportComponent } from './reportOptions';
import type { ReportOptions } from './reportModel';
import { readReportTheme, type ReportTheme } from './reportTheme';

interface ListedComponent {
  key?: string;
  name?: string;
}

function chartsOf(answer: unknown): { key: string; name: string }[] {
  const charts = (answer as { components?: { charts?: ListedComponent[] } } | undefined)?.components?.charts ?? [];
  return charts.flatMap((c) => (c.key ? [{ key: c.key, name: c.name || c.key }] : []));
}

// The project's component list and theme as the editors' request cache
// answers them; handed in by the page that shows the report's control.
export interface ReportSources {
  components(projectId: string): Promise<unknown>;
  theme(projectId: string): Promise<unknown>;
}

export interface Preparation {
  options: ReportOptions | null;
  theme: ReportTheme;
}

export function useReportPreparation(
  projectId: string,
  project: { name: string | null | undefined; description: string | null | undefined },
  active: boolean,
  sources: ReportSources,
): Preparation {
  const store = useAppStore();
  const [prepared, setPrepared] = useState<Preparation>({ options: null, theme: readReportTheme(null) });
  useEffect(() => {
    if (!active) return;
    let live = true;
    const headers = () => buildIdentityHeaders(selectIdentity(store.getState()));
    // The description the model wrote of the component; its prompt is the
    // user's request (for the layout, a JSON record of the grid).
    const spec = async (key: string): Promise<string | null> => {
      const path = `/ai-studio/projects/${encodeURIComponent(projectId)}/components/${encodeURIComponent(key)}`;
      const result = await DataApiClient.request<{ component?: { spec_content?: string | null } }>(path, {
        headers: headers(),
      });
      if (result.error !== undefined) throw new Error(result.error);
      return result.payload?.component?.spec_content ?? '';
    };
    void (async () => {
      const [list, themeAnswer] = await Promise.all([sources.components(projectId), sources.theme(projectId)]);
      const theme = readReportTheme(themeAnswer);
      let layoutSpec: string | null = null;
      try {
        layoutSpec = await spec('layout');
      } catch (error) {
        console.error('Failed to fetch hero data:', error);
      }
      const components: ReportComponent[] = await Promise.all(
        chartsOf(list).map(async ({ key, name }) => {
          try {
            return { key, name, spec: await spec(key) };
          } catch (error) {
            console.error(`Failed to fetch spec for component ${key}:`, error);
            return { key, name, spec: null };
          }
        }),
      );
      if (!live) return;
      setPrepared({
        theme,
        options: buildReportOptions({
          projectName: project.name,
          projectDescription: project.description,
          theme,
          layoutSpec,
          components,
        }),
      });
    })();
    return () => {
      live = false;
    };
  }, [active, projectId, project.name, project.description, store, sources]);
  return prepared;
}
