// Install jobs that the workbench and the install page hand to the frame: a local package or the
// release's online package. The frame's `startInstall` is the one place that receives them.

export type { InstallJob } from '../pages/install/install';
