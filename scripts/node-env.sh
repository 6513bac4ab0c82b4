# Sourced by the scripts: puts the project's own Node.js (.tools/node, which
# bootstrap.sh installs where the machine's is too old) first on PATH, and
# lets it trust what the machine's own Node.js and npm trust. That Node.js
# reads no system certificate store, and its npm reads its own etc/npmrc
# rather than /etc/npmrc: so, unless the user chose otherwise, point them at
# the system's bundle (where update-ca-certificates puts a proxy's authority)
# and at /etc/npmrc (where a registry or cafile is set for the machine).
lb_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/node_modules/.bin"
if [ -x "$lb_node_bin/node" ]; then
  case ":$PATH:" in
    *":$lb_node_bin:"*) ;;
    *) export PATH="$lb_node_bin:$PATH" ;;
  esac
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  fi
  # npm takes its settings from the environment whatever the case of the name.
  if [ -z "${npm_config_globalconfig:-}${NPM_CONFIG_GLOBALCONFIG:-}" ] && [ -f /etc/npmrc ]; then
    export npm_config_globalconfig=/etc/npmrc
  fi
fi
unset lb_node_bin
