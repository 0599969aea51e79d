// The frame pushes in flight that the test back ends' export plans offer, as the real one does.
export const PUSHES_IN_FLIGHT = 4;
