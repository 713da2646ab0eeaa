// Paths of the Python service's endpoints.

export const projectPath = (projectId: string) => `/ai-studio/projects/${projectId}`;
export const componentPath = (projectId: string, componentKey: string) =>
  `${projectPath(projectId)}/components/${encodeURIComponent(componentKey)}`;
export const suggestionsPath = (projectId: string) => `/projects/${projectId}/suggestions`;
export const dataViewPath = (dataViewId: string) => `/ai-studio/data-views/${dataViewId}`;
export const conversationPath = (conversationId: string) => `/ai-studio/conversations/${conversationId}`;

// Tag ids made of two keys.
export const componentTagId = (projectId: string, componentKey: string) => `${projectId}/${componentKey}`;
export const componentLogsTagId = (projectId: string, componentId: string) => `${projectId}:${componentId}`;

// The credentials a data view's connection uses are grouped under its id.
export function dataViewCredentialGroup(dataViewId: string): string {
  return `dataview_${dataViewId}`.replace(/[-\s]/g, '_').toUpperCase();
}

export function formOf(fields: Record<string, string | Blob | undefined>): FormData {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) if (value !== undefined) form.append(name, value);
  return form;
}
