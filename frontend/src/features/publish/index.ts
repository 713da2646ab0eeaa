// Publishing a project's app to the hosting service of the sign-in.
export { PublishControl, PublishPanel, type PublishControlProps } from './PublishControl';
export { useDeploymentStatus, checkDeploymentStatus } from './useDeploymentStatus';
export { publishApp } from './publishApp';
export {
  deriveStatus,
  pollInterval,
  relevantDeployment,
  statusLine,
  type AppDetails,
  type Deployment,
  type Platform,
} from './deploymentStatus';
