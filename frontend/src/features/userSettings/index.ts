export { default as UserSettingsPage } from './UserSettingsPage';
