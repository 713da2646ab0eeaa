// The project detail page as far as it is built: its heading and the
// layout editor of the selected project's app.

import '../../ui/toolkitStyles';
import { Flex, Heading, Text } from '@radix-ui/themes';
import { LayoutEditor } from './layoutEditor/LayoutEditor';
import { PdfExportControl } from '../pdfReport';
import { PublishControl } from '../publish';
import { useAppSelector } from '../../app/hooks';
import { getSelectedProjectId, useGetProjectsListQuery } from '../projects';
import type { ProjectItem } from '../projects';
import { useReportSources } from './reportSources';

export default function ProjectDetailsPage() {
  const projectId = useAppSelector(getSelectedProjectId);
  const list = useGetProjectsListQuery();
  const sources = useReportSources();
  const project = ((list.data ?? []) as unknown as ProjectItem[]).find((p) => p.project_id === projectId);
  return (
    <section className="page" data-testid="page" style={{ padding: 'var(--space-5)' }}>
      <Flex justify="between" align="center" gap="3">
        <div>
          <Heading as="h1">Project details</Heading>
          {project?.name ? <Text color="gray">{project.name}</Text> : null}
        </div>
        {projectId ? (
          <Flex gap="2" align="center">
            <LayoutEditor projectId={projectId} projectName={project?.name} projectDescription={project?.description} />
            {/* The capture comes from the app preview once this page renders one. */}
            <PdfExportControl
              projectId={projectId}
              project={{ name: project?.name, description: project?.description }}
              capturer={null}
              sources={sources}
            />
            <PublishControl />
          </Flex>
        ) : null}
      </Flex>
    </section>
  );
}
