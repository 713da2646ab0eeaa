// The product's logo in the app's scheme: the dark variant on a dark page,
// whatever the system prefers (the page follows the user's choice).

export type LogoScheme = 'light' | 'dark';

export function VelmoraLogo({ scheme, className }: { scheme: LogoScheme; className?: string }) {
  return (
    <img
      src={scheme === 'dark' ? '/velmora_logo_dark.svg' : '/velmora_icon_logo.svg'}
      alt="Velmora Logo"
      className={className}
    />
  );
}
