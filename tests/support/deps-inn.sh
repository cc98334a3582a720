#!/usr/bin/env bash
# Installs Debian's INN server for the integration test; quiet and quick when it is there.
set -euo pipefail
[ -x /usr/lib/news/bin/innd ] && [ -x /usr/lib/news/bin/nnrpd ] && command -v openssl >/dev/null && exit 0

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
export DEBIAN_FRONTEND=noninteractive
echo "== installing inn2 (news server for the integration test)"
as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
# inn2 refuses to configure on a host name without a domain unless inn.conf names one.
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends inn2-inews openssl
if ! grep -q '^domain:' /etc/news/inn.conf; then
  as_root sed -i 's/^#\?domain:.*/domain: localdomain/' /etc/news/inn.conf
  grep -q '^domain:' /etc/news/inn.conf || echo 'domain: localdomain' | as_root tee -a /etc/news/inn.conf >/dev/null
fi
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends inn2
