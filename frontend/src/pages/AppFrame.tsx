// The signed-in application's frame lives in frame/.
export { default } from '../frame/AppFrame';
