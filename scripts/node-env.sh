# Sourced by the scripts: puts the project's own Node.js (.tools/node, which
# bootstrap.sh installs where the machine's is too old) first on PATH.
lb_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/node_modules/.bin"
if [ -x "$lb_node_bin/node" ]; then
  case ":$PATH:" in
    *":$lb_node_bin:"*) ;;
    *) export PATH="$lb_node_bin:$PATH" ;;
  esac
fi
unset lb_node_bin
