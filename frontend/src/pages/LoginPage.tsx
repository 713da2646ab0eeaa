import './toolkitStyles';
import { ParticleBackground } from '../startup/ParticleBackground';

export default function LoginPage() {
  return (
    <div className="login-page" data-testid="login-page">
      <ParticleBackground progress={100} />
      <div className="login-card">
        <img src="/velmora_icon_logo.svg" alt="Velmora Logo" className="startup-logo" />
        <h1>Welcome to Velmora Studio</h1>
      </div>
    </div>
  );
}
