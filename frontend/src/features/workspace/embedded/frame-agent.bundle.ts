// Entry of the agent's own bundle: the agent starts itself and leaves no
// global name behind in the app's page.
import './frame-agent';
