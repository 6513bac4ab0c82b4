// The page's wrappers around the host's commands.
export { invokeHost, HostResource } from './invoke.js';
export { dialogSave } from './dialog.js';
export {
  fsWriteFile,
  fsOpen,
  FsFileHandle,
  toFileInfo,
  bytesToNumber,
  StandardDirectory,
  SeekOrigin,
} from './fs.js';
