// Deployment records as the service lists them on a project: one app on the
// hosting platform and one on the cloud, for the publishing tests.

export const bastionDeployment = {
  id: 'd1',
  platform: 'tessal_bastion',
  app_id: 'sales-app',
  host: 'bastion.example.test',
  created_at: '2025-01-05T10:00:00Z',
  updated_at: '2025-01-06T10:00:00Z',
};

export const cloudDeployment = {
  ...bastionDeployment,
  id: 'd2',
  platform: 'velmora_cloud',
  app_id: 'app-42',
  host: null,
};
