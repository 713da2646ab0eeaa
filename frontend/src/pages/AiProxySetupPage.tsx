import './toolkitStyles';
import { ParticleBackground } from '../startup/ParticleBackground';

export default function AiProxySetupPage() {
  return (
    <div className="login-page" data-testid="ai-proxy-setup-page">
      <ParticleBackground progress={100} />
      <div className="login-card">
        <h1>AI Proxy Setup</h1>
      </div>
    </div>
  );
}
