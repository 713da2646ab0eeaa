# Sourced by scripts that run programs against the Secret Service inside a
# private D-Bus session (dbus-run-session): starts a gnome-keyring-daemon
# with a fresh, unlocked login keyring under a temporary directory, so the
# programs never meet the user's own keyring. The directory goes when the
# sourcing script exits.
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
mkdir -m 700 "$keyring_home/data" "$keyring_home/runtime"
keyring_env=(env XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/runtime")
# A random password creates and unlocks the fresh login keyring.
head -c 24 /dev/urandom | base64 | tr -d '\n' |
  "${keyring_env[@]}" gnome-keyring-daemon --unlock --components=secrets >/dev/null
"${keyring_env[@]}" gnome-keyring-daemon --start --components=secrets >/dev/null
